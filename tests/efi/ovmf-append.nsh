xmlprobe.efi sample.xml
