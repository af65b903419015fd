/*
 * expat's configuration for the efi build (what its configure script would
 * find): the features of Debian's libexpatw on the host (namespaces, DTDs,
 * 1024 bytes of context) and no entropy source. The loaders set a hash salt
 * with XML_SetHashSalt before parsing, so expat never looks for entropy.
 */
#ifndef EXPAT_FW_CONFIG_H
#define EXPAT_FW_CONFIG_H

#define XML_NS 1
#define XML_DTD 1
#define XML_GE 1
#define XML_CONTEXT_BYTES 1024
#define BYTEORDER 1234
#define XML_POOR_ENTROPY 1
#define HAVE_MEMMOVE 1

#endif
