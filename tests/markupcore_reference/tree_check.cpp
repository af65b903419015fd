// The printed forms of trees, their comparison and the link checks (see
// reference.h). Harness code: built without the fuzzers' coverage feedback,
// so the checks neither slow the fuzzers nor add features of their own.
#include <cstdio>
#include <cstring>

#include "tests/markupcore_reference/reference.h"

namespace xmlref {

// ---------------------------------------------------------------------------
// Printed form

namespace {

// Appends Bytes to Out in the printed form's escaping. Newline, return and tab get letter escapes,
// and any other byte below 0x20 or equal to 0x7F gets \xHH with two uppercase hex digits, so 0x01
// prints as \x01. A backslash, or any byte listed in Special, gets a backslash in front. The
// control-byte test runs before strchr, so a NUL byte never reaches strchr, which would otherwise
// match Special's own terminator.
void Escape(std::string& Out, const char* Bytes, size_t Length, const char* Special) {
  for (size_t I = 0; I < Length; ++I) {
    unsigned char C = static_cast<unsigned char>(Bytes[I]);
    if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (C < 0x20 || C == 0x7F) {
      // "\xHH" and its terminator need five bytes.
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Out += Hex;
    } else if (C == '\\' || std::strchr(Special, C) != nullptr) {
      Out += '\\';
      Out += char(C);
    } else {
      Out += char(C);
    }
  }
}

void Bare(std::string& Out, const std::string& Name) {
  Escape(Out, Name.data(), Name.size(), "(){}=\" ");
}
// Texts sit between quotes, so only the quote needs escaping beyond the backslash.
void Quoted(std::string& Out, const std::string& Text) {
  Out += '"';
  Escape(Out, Text.data(), Text.size(), "\"");
  Out += '"';
}

// The parentheses appear only when there are attributes. The "=" appears only when Contents holds
// a value, so empty contents print as ="" and nullopt prints nothing. Children print recursively,
// separated by blanks.
void PrintRef(std::string& Out, const RefNode& Node) {
  Bare(Out, Node.Name);
  if (!Node.Attributes.empty()) {
    Out += '(';
    for (size_t I = 0; I < Node.Attributes.size(); ++I) {
      if (I != 0) Out += ' ';
      Bare(Out, Node.Attributes[I].Name);
      Out += '=';
      Quoted(Out, Node.Attributes[I].Value);
    }
    Out += ')';
  }
  if (Node.Contents) {
    Out += '=';
    Quoted(Out, *Node.Contents);
  }
  if (!Node.Children.empty()) {
    Out += '{';
    for (size_t I = 0; I < Node.Children.size(); ++I) {
      if (I != 0) Out += ' ';
      PrintRef(Out, Node.Children[I]);
    }
    Out += '}';
  }
}

// Prints a NULL text as <NULL> instead of reading through the pointer. A real name <NULL> prints
// the same way, which is why SameTree compares the texts themselves rather than the printed forms.
std::string Str(const char* Text) {
  return Text == nullptr ? std::string("<NULL>") : Text;
}

// Walks Node and its next siblings, printing each one as PrintRef does. The top chain is joined by
// Separator and each child chain by a blank.
void PrintChain(std::string& Out, const XML_NODE* Node, const char* Separator) {
  for (bool First = true; Node != nullptr; Node = Node->next, First = false) {
    if (!First) Out += Separator;
    Bare(Out, Str(Node->name));
    if (Node->attributes != nullptr) {
      Out += '(';
      for (const XML_ATTRIBUTE* A = Node->attributes; A != nullptr; A = A->next) {
        if (A != Node->attributes) Out += ' ';
        Bare(Out, Str(A->name));
        Out += '=';
        Quoted(Out, Str(A->value));
      }
      Out += ')';
    }
    if (Node->contents != nullptr) {
      Out += '=';
      Quoted(Out, Node->contents);
    }
    if (Node->child != nullptr) {
      Out += '{';
      PrintChain(Out, Node->child, " ");
      Out += '}';
    }
  }
}

// A NULL Got never matches. Because the length comes from strlen, a Want holding a NUL byte can
// never match either.
bool SameText(const std::string& Want, const char* Got) {
  return Got != nullptr && std::strlen(Got) == Want.size() &&
         std::memcmp(Got, Want.data(), Want.size()) == 0;
}

// Walks Node's attribute and child lists in step with Want's vectors, so a missing or extra entry
// on either side fails. NULL contents against a present text fails, and so does the reverse.
bool SameNode(const RefNode& Want, const XML_NODE* Node) {
  if (!SameText(Want.Name, Node->name)) return false;
  const XML_ATTRIBUTE* A = Node->attributes;
  for (const RefAttribute& Attribute : Want.Attributes) {
    if (A == nullptr || !SameText(Attribute.Name, A->name) ||
        !SameText(Attribute.Value, A->value)) {
      return false;
    }
    A = A->next;
  }
  if (A != nullptr) return false;
  if (Want.Contents ? !SameText(*Want.Contents, Node->contents) : Node->contents != nullptr) {
    return false;
  }
  const XML_NODE* Child = Node->child;
  for (const RefNode& WantChild : Want.Children) {
    if (Child == nullptr || !SameNode(WantChild, Child)) return false;
    Child = Child->next;
  }
  return Child == nullptr;
}

// Checks one sibling level starting at First, then recurses into each node's children with that
// node as their parent. It returns the first broken link found, depth first.
std::string CheckLevel(const XML_NODE* First, const XML_NODE* Parent) {
  const XML_NODE* Prev = nullptr;
  for (const XML_NODE* Node = First; Node != nullptr; Prev = Node, Node = Node->next) {
    if (Node->name == nullptr) return "a node without a name";
    // The name was checked for NULL just above, so the messages can be built from it.
    if (Node->parent != Parent) return "wrong parent at " + std::string(Node->name);
    if (Node->prev != Prev) return "wrong prev at " + std::string(Node->name);
    const XML_ATTRIBUTE* PrevAttribute = nullptr;
    for (const XML_ATTRIBUTE* A = Node->attributes; A != nullptr; PrevAttribute = A, A = A->next) {
      if (A->prev != PrevAttribute) return "wrong attribute prev at " + std::string(Node->name);
      if (A->name == nullptr || A->value == nullptr) return "attribute text NULL";
    }
    std::string Below = CheckLevel(Node->child, Node);
    if (!Below.empty()) return Below;
  }
  return "";
}

}  // namespace

std::string PrintTree(const RefNode& Root) {
  std::string Out;
  PrintRef(Out, Root);
  return Out;
}

std::string PrintTree(const std::optional<RefNode>& Root) {
  return Root ? PrintTree(*Root) : std::string("(none)");
}

std::string PrintTree(const XML_NODE* Node) {
  if (Node == nullptr) return "(none)";
  std::string Out;
  PrintChain(Out, Node, " ; ");
  return Out;
}

bool SameTree(const RefNode* Want, const XML_NODE* Node) {
  // Both NULL is a match; exactly one NULL is not.
  if (Want == nullptr || Node == nullptr) return Want == nullptr && Node == nullptr;
  // A root with next siblings is a chain, not Want's tree alone.
  return Node->next == nullptr && SameNode(*Want, Node);
}

std::string CheckLinks(const XML_NODE* Root) {
  if (Root == nullptr) return "";
  // Siblings are refused here, so on the root level CheckLevel only needs to check that parent and
  // prev are NULL.
  if (Root->next != nullptr || Root->prev != nullptr) return "a root with siblings";
  return CheckLevel(Root, nullptr);
}

}  // namespace xmlref
