// Node-building helpers: texts are copies, attributes keep their order, copies
// take the following siblings along and the deepest tree the parser builds,
// every allocation failure leaves nothing behind (except what copyNodeTree
// hands back for the caller to free).
#include <gtest/gtest.h>

#include <string>

#include "tests/formbridge/routines_test.h"

namespace formbridge_test {
namespace {

using namespace formbridge;

class NodesTest : public RoutinesTest {};

TEST_F(NodesTest, BuildsNodesAndAttributesInOrder) {
  XML_NODE* Node = nullptr;
  ASSERT_EQ(createNodeWithContents("Attribute", "", &Node), EFI_SUCCESS);
  ASSERT_NE(Node->contents, nullptr);
  EXPECT_STREQ(Node->contents, "");
  std::string Name = "a";
  ASSERT_EQ(addAttributeToNode(Name.c_str(), "1", Node), EFI_SUCCESS);
  Name[0] = 'b';  // the node holds its own copy
  ASSERT_EQ(addAttributeToNode(Name.c_str(), "2", Node), EFI_SUCCESS);
  EXPECT_NE(Text(Node).find("<Attribute a=\"1\" b=\"2\""), std::string::npos) << Text(Node);
  EXPECT_EQ(Node->attributes->next->next, nullptr);
  EXPECT_EQ(Node->parent, nullptr);
  EXPECT_EQ(releaseNode(Node), EFI_SUCCESS);

  XML_NODE* Bare = nullptr;
  ASSERT_EQ(createNode("Bare", &Bare), EFI_SUCCESS);
  EXPECT_EQ(Bare->contents, nullptr);
  EXPECT_EQ(Bare->attributes, nullptr);
  EXPECT_EQ(releaseNode(Bare), EFI_SUCCESS);
}

TEST_F(NodesTest, NullArguments) {
  XML_NODE* Node = nullptr;
  XML_NODE Some{};
  EXPECT_EQ(createNode(nullptr, &Node), EFI_INVALID_PARAMETER);
  EXPECT_EQ(createNodeWithContents(nullptr, "x", &Node), EFI_INVALID_PARAMETER);
  EXPECT_EQ(createNodeWithContents("x", nullptr, &Node), EFI_INVALID_PARAMETER);
  EXPECT_EQ(createAttribute(nullptr, "v"), nullptr);
  EXPECT_EQ(createAttribute("n", nullptr), nullptr);
  EXPECT_EQ(addAttributeToNode(nullptr, "v", &Some), EFI_INVALID_PARAMETER);
  EXPECT_EQ(addAttributeToNode("n", nullptr, &Some), EFI_INVALID_PARAMETER);
  EXPECT_EQ(addAttributeToNode("n", "v", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(releaseNode(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(copyNodeTree(nullptr, &Node), EFI_NOT_FOUND);
  EXPECT_EQ(Node, nullptr);
  // Without the XML protocol nothing is called through NULL.
  gXml = nullptr;
  EXPECT_EQ(createNode("x", &Node), EFI_NOT_READY);
  EXPECT_EQ(releaseNode(&Some), EFI_NOT_READY);
}

TEST_F(NodesTest, CopyTakesSubtreeAndFollowingSiblings) {
  const std::string Body = "<Root><A k=\"1\" l=\"2\">x<B>y</B></A><C/><D>z</D></Root>";
  XML_NODE* Root = Parse(Body);
  XML_NODE* Copy = nullptr;
  ASSERT_EQ(copyNodeTree(Root->child, &Copy), EFI_SUCCESS);
  // The copy of A comes with C and D; wrap it to print it like the source.
  XML_NODE* Wrapper = nullptr;
  ASSERT_EQ(createNode("Root", &Wrapper), EFI_SUCCESS);
  Wrapper->child = Copy;
  EXPECT_EQ(Text(Wrapper), Text(Root));
  // Keeping the node alone: release its followers first.
  EXPECT_EQ(releaseNode(Copy->next), EFI_SUCCESS);
  Copy->next = nullptr;
  EXPECT_EQ(Text(Copy).find("<C"), std::string::npos);
  EXPECT_EQ(releaseNode(Wrapper), EFI_SUCCESS);
  Free(Root);

  // The deepest tree the parser builds (each level's element named apart) is
  // copied whole, down to its last level's text and attribute.
  std::string Deep = "<L" + std::to_string(kMaxTreeDepth) + " k=\"v\">deepest</L" +
                     std::to_string(kMaxTreeDepth) + ">";
  for (UINTN Level = kMaxTreeDepth - 1; Level >= 1; --Level) {
    const std::string Name = "L" + std::to_string(Level);
    Deep = "<" + Name + ">" + Deep + "</" + Name + ">";
  }
  XML_NODE* DeepRoot = Parse(Deep);
  ASSERT_NE(DeepRoot, nullptr);
  XML_NODE* DeepCopy = nullptr;
  EXPECT_EQ(copyNodeTree(DeepRoot, &DeepCopy), EFI_SUCCESS);
  EXPECT_EQ(Text(DeepCopy), Text(DeepRoot));
  EXPECT_NE(Text(DeepCopy).find("<L255><L256 k=\"v\">deepest</L256></L255>"), std::string::npos);
  Free(DeepCopy);
  Free(DeepRoot);
}

// The allocation sweep: each failure answers EFI_OUT_OF_RESOURCES; the
// builders leave nothing, a copy leaves what it made for the caller to free.
TEST_F(NodesTest, AllocationFailures) {
  XML_NODE* Root = Parse("<Root a=\"1\"><A k=\"1\">x<B>y</B></A><C/></Root>");
  const UINTN Before = Sim.Pool().LiveCount();
  for (UINT64 N = 1;; ++N) {
    ASSERT_LT(N, 1000u);
    Sim.Pool().FailAt(N);
    XML_NODE* Copy = nullptr;
    EFI_STATUS Status = copyNodeTree(Root, &Copy);
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Text(Copy), Text(Root));
      Free(Copy);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << N;
    if (Copy != nullptr) Free(Copy);
    EXPECT_EQ(Sim.Pool().LiveCount(), Before) << N;
  }
  for (UINT64 N = 1; N <= 3; ++N) {
    Sim.Pool().FailAt(N);
    XML_NODE* Node = nullptr;
    EFI_STATUS Status = createNodeWithContents("Name", "text", &Node);
    Sim.Pool().FailAt(0);
    if (Status == EFI_SUCCESS) {
      releaseNode(Node);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Node, nullptr);
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
  }
  XML_NODE Target{};
  for (UINT64 N = 1; N <= 3; ++N) {
    Sim.Pool().FailAt(N);
    EXPECT_EQ(addAttributeToNode("n", "v", &Target), EFI_OUT_OF_RESOURCES);
    Sim.Pool().FailAt(0);
    EXPECT_EQ(Target.attributes, nullptr);
    EXPECT_EQ(Sim.Pool().LiveCount(), Before);
  }
  Free(Root);
}

TEST_F(NodesTest, TracesOnlyWithTheDebugService) {
  Sim.Pool().FailAt(1);
  XML_NODE* Node = nullptr;
  EXPECT_EQ(createNode("x", &Node), EFI_OUT_OF_RESOURCES);  // silent: no service
  StartDebug();
  Sim.Pool().FailAt(1);
  EXPECT_EQ(createNode("x", &Node), EFI_OUT_OF_RESOURCES);
  Sim.Pool().FailAt(0);
  EXPECT_EQ(Traces(), "createNode: Error XML_CreateXMLNode \n");
}

}  // namespace
}  // namespace formbridge_test
