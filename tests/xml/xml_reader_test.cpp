/*
 * Tests the XML reader through TXmlDocument::LoadFromText, which parses text into a tree of
 * TXmlNode objects, and through ResolveReferences, which turns character and entity references
 * into bytes. The helpers Load and LoadError wrap loading. Load keeps the document on the heap,
 * and LoadError returns the XmlError message after checking that the failed load left nothing
 * behind. Table-driven cases pin down the exact forms the reader accepts for attributes, close
 * tags, node kinds and text trimming, and the exact wording of its errors. A last test runs
 * loading on a small-stack thread to check that deep nesting does not need a deep call stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/TextConversion.h"
#include "xml/XmlDocument.h"
#include "xml/XmlReferences.h"

namespace kq {
namespace {

// The document lives on the heap, so the address that its nodes report through document() stays
// the same after the return. Any XmlError from LoadFromText propagates to the calling test.
std::unique_ptr<TXmlDocument> Load(const std::string& text) {
  auto document = std::make_unique<TXmlDocument>();
  document->LoadFromText(text);
  return document;
}

// The message of the XmlError that loading `text` raises, or "" when it loads.
std::string LoadError(const std::string& text) {
  TXmlDocument document;
  try {
    document.LoadFromText(text);
  } catch (const XmlError& error) {
    // A failed load must leave no nodes and no root element, not a partly built tree.
    // LoadingReplacesTheNodes relies on this state.
    EXPECT_EQ(document.NodeCount(), 0);
    EXPECT_EQ(document.RootElement(), nullptr);
    return error.what();
  }
  // An empty result means success, which is why CloseTags can test empty() to see whether a text
  // was accepted.
  return "";
}

// Collects value() of each direct child in order, so tests can compare the text pieces that an
// element's content is split into around its child elements.
std::vector<std::string> ChildValues(const TXmlNode& node) {
  std::vector<std::string> values;
  for (const auto& child : node.children()) values.push_back(child->value());
  return values;
}

// A well-formed request yields one top-level node: the root element with three integer children.
// Out-of-range indices in either direction give nullptr instead of throwing.
TEST(XmlReaderTest, ReadsATypicalRequest) {
  const auto document = Load("<Req type=\"ReadMemberCard\"><V>17</V><V>1</V><V>11</V></Req>");
  ASSERT_EQ(document->NodeCount(), 1);
  const TXmlNode* root = document->RootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, document->Node(0));
  EXPECT_EQ(root->kind(), XmlNodeKind::kElement);
  EXPECT_EQ(root->name(), "Req");
  EXPECT_EQ(root->value(), "");
  EXPECT_EQ(root->parent(), nullptr);
  EXPECT_EQ(root->document(), document.get());
  // attributes() keeps each entry as its raw source text, with name, "=" and quotes included.
  // AttributeValue parses the value only when asked.
  EXPECT_EQ(root->attributes(), std::vector<std::string>{"type=\"ReadMemberCard\""});
  EXPECT_EQ(root->AttributeValue("type"), "ReadMemberCard");
  ASSERT_EQ(root->ChildCount(), 3);
  EXPECT_EQ(root->Child(0)->IntegerValue(), 17);
  EXPECT_EQ(root->Child(1)->IntegerValue(), 1);
  EXPECT_EQ(root->Child(2)->IntegerValueOr(-1), 11);
  EXPECT_EQ(root->Child(2)->parent(), root);
  EXPECT_EQ(root->Child(2)->document(), document.get());
  EXPECT_EQ(root->Child(3), nullptr);
  EXPECT_EQ(root->Child(-1), nullptr);
  EXPECT_EQ(document->Node(1), nullptr);
  EXPECT_EQ(document->Node(-1), nullptr);
}

// One row: the source text, the attribute name asked for, and the value AttributeValue must
// return. The expected value is also "" when no entry matches.
struct AttributeCase {
  std::string text;
  std::string name;
  std::string expected;
};

// Name matching ignores ASCII case and the case of the Cyrillic letters shown, but a full-width
// letter never matches its ASCII form. Values may be double-quoted, single-quoted or bare. Blanks
// and line breaks may surround "=", and references in the value are resolved.
TEST(XmlReaderTest, AttributeValues) {
  const AttributeCase cases[] = {
      {"<Req type=\"ReadMemberCard\"/>", "type", "ReadMemberCard"},
      {"<Req type='ReadMemberCard'/>", "type", "ReadMemberCard"},
      {"<Req type=ReadMemberCard/>", "type", "ReadMemberCard"},
      {"<Req TYPE=\"ReadMemberCard\"/>", "type", "ReadMemberCard"},
      {"<Req type=\"x\"/>", "TyPe", "x"},
      {"<Req type = \"a b\"/>", "type", "a b"},
      {"<Req type= 'a b'/>", "type", "a b"},
      {"<Req type ='a b'/>", "type", "a b"},
      {"<Req\r\n\ttype\t=\r\n\"a b\" />", "type", "a b"},
      {"<Req a=\"x>y\"></Req>", "a", "x>y"},
      {"<Req a=\"x/>y\"/>", "a", "x/>y"},
      {"<Req a='it''s'/>", "a", "it's"},  // a doubled quote stands for one
      {"<Req a=\"say \"\"hi\"\"\"/>", "a", "say \"hi\""},
      {"<Req a='\"'/>", "a", "\""},
      {"<Req a=\"x\"y/>", "a", "x"},  // bytes after the closing quote are ignored
      {"<Req a=\"\"/>", "a", ""},
      {"<Req a=/>", "a", ""},
      {"<Req a=\"1\"b=\"2\"/>", "a", "1"},  // one entry: its name is "a"
      {"<Req a=\"1\"b=\"2\"/>", "b", ""},
      {"<Req b=\"1\" a=\"2\"/>", "a", "2"},
      {"<Req a=\"1\" A=\"2\"/>", "A", "1"},  // the first entry wins
      {"<Req a/>", "a", ""},                 // an entry without "=" never matches
      {"<Req a = x/>", "a", ""},             // "a=" and "x" stay two entries
      {"<Req/>", "type", ""},
      {"<Req a=\"&lt;&#65;&amp;amp;\"/>", "a", "<A&amp;"},
      {"<Req a=&quot;x&quot;/>", "a", "\"x\""},  // unquoted, references still resolved
      {"<Req \xC4\xE3=\"\xBA\xC3\"/>", "\xC4\xE3", "\xBA\xC3"},
      {Utf8ToLocal("<Req Имя=\"1\"/>"), Utf8ToLocal("иМЯ"), "1"},
      {Utf8ToLocal("<Req ＩＤ=\"1\"/>"), "ID", ""},  // full-width is not ASCII
  };
  // Each row loads its own document. The streamed text and name identify a failing row.
  for (const AttributeCase& c : cases) {
    const auto document = Load(c.text);
    EXPECT_EQ(document->RootElement()->AttributeValue(c.name), c.expected)
        << c.text << " [" << c.name << "]";
  }
}

// The expected vectors show how pieces merge. A piece starting with "=" joins the piece before it,
// and a quoted value keeps its inner blanks, so "type = \"a b\"" is stored as one entry.
TEST(XmlReaderTest, AttributeEntriesStayRaw) {
  const auto document = Load("<Req type = \"a b\" x='1' y=\"&amp;\" =z flag/>");
  EXPECT_EQ(document->RootElement()->attributes(),
            (std::vector<std::string>{"type=\"a b\"", "x='1'", "y=\"&amp;\"=z", "flag"}));
  // "=z" joins the piece before it; the value ends at the closing quote.
  EXPECT_EQ(document->RootElement()->AttributeValue("y"), "&");
  // The blank before "=" is dropped, so "a =z" is stored as the single entry "a=z".
  EXPECT_EQ(Load("<Req a =z/>")->RootElement()->attributes(), std::vector<std::string>{"a=z"});
}

// One row: the source text and the exact XmlError message its load must raise.
struct ErrorCase {
  std::string text;
  std::string message;
};

// Text without any element fails with the no-root message, even when it holds other node kinds. A
// start tag cut off by the end of text reports a missing element name. Close-tag messages name the
// innermost open element, and for a stray top-level element after the root they name that element,
// as "b" in the last row.
TEST(XmlReaderTest, ParseErrors) {
  const ErrorCase cases[] = {
      {"", "No root element found in xml"},
      {"hello", "No root element found in xml"},
      {" \r\n\t ", "No root element found in xml"},
      {"<!--c--><?xml version=\"1.0\"?><!x>", "No root element found in xml"},
      {"<![CDATA[<a/>]]>", "No root element found in xml"},
      {"<>", "Missing element name"},
      {"< \t>", "Missing element name"},
      {"</>", "Missing element name"},
      {"< />", "Missing element name"},
      {"<a", "Missing element name"},
      {"<a b=\"x>", "Missing element name"},
      {"<a><>", "Missing element name"},
      {"<a>x", "Missing close tag in element a"},
      {"<a>", "Missing close tag in element a"},
      {"<a><b></a>", "Incorrect close tag in element b"},
      {"<a><b>", "Missing close tag in element b"},
      {"<Req type='x'><V>1</V>", "Missing close tag in element Req"},
      {"<a>x</b>", "Incorrect close tag in element a"},
      {"<a>x</ab>", "Incorrect close tag in element a"},
      {"<a>x</a b>", "Incorrect close tag in element a"},
      {"<a>x<", "Missing data after \"<\" in element a"},
      {"<a>x< \r\n", "Missing data after \"<\" in element a"},
      {"<a>x</a", "Missing \">\" in close tag of element a"},
      {"<a>x</", "Missing \">\" in close tag of element a"},
      {"<a>x</a '>", "Missing \">\" in close tag of element a"},
      {"<a>x</a>trailing<b>", "Missing close tag in element b"},
  };
  // Besides the message, LoadError checks that each failed load left the document empty.
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(LoadError(c.text), c.message) << c.text;
  }
}

// A close tag matches its start tag case-insensitively. Blanks and line breaks are allowed after
// "<", after "/" and before ">". Any other byte between the name and ">", such as a quote or a
// second word, rejects it.
TEST(XmlReaderTest, CloseTags) {
  struct CloseCase {
    std::string text;
    bool accepted;
  };
  const CloseCase cases[] = {
      {"<a>x</a>", true},
      {"<a>x</A>", true},
      {"<Req>x</rEQ>", true},
      {"<a>x</a \r\n>", true},
      {"<a>x</ a>", true},
      {"<a>x< /a>", true},
      {"<a>x<\r\n/a>", true},
      {"<\xC4\xE3x>1</\xC4\xE3X>", true},
      // The trail byte of a GBK character is never case-folded.
      {"<\x81x>1</\x81X>", false},
      // GBK's own letters in both cases: Cyrillic, Greek, full-width Latin.
      {Utf8ToLocal("<Ж a=\"1\">x</ж>"), true},
      {Utf8ToLocal("<ёлка>x</ЁЛКА>"), true},
      {Utf8ToLocal("<Ωμεγα>x</ωΜΕΓΑ>"), true},
      {Utf8ToLocal("<ｒｅｑ>x</ＲＥＱ>"), true},
      {Utf8ToLocal("<ｒｅｑ>x</req>"), false},
      {Utf8ToLocal("<Е>x</ё>"), false},
      {"<a>x</a'>'>", false},
  };
  // accepted means that LoadError returned "", that is, no XmlError was raised.
  for (const CloseCase& c : cases) {
    EXPECT_EQ(LoadError(c.text).empty(), c.accepted) << c.text;
  }
}

// value() is the raw text. IntegerValue parses it without trimming or resolving references, and
// its error message quotes that raw text. In these cases IntegerValueOr returns the fallback where
// IntegerValue throws.
TEST(XmlReaderTest, IntegerErrorsNameTheRawValue) {
  const auto document = Load("<a><v> 1 </v><v>  7</v><v>x&amp;</v><v>&#55;</v></a>");
  const TXmlNode* root = document->RootElement();
  EXPECT_EQ(root->Child(0)->value(), " 1 ");
  EXPECT_EQ(root->Child(0)->TextValue(), " 1 ");
  EXPECT_EQ(root->Child(0)->IntegerValueOr(-1), -1);
  EXPECT_EQ(root->Child(1)->IntegerValue(), 7);
  EXPECT_EQ(root->Child(3)->IntegerValueOr(-1), -1);  // references are not resolved
  const struct {
    int child;
    std::string message;
  } cases[] = {
      {0, "' 1 ' is not a valid integer value"},
      {2, "'x&amp;' is not a valid integer value"},
      {3, "'&#55;' is not a valid integer value"},
  };
  // Each listed child must throw. Reaching ADD_FAILURE means no exception came. The catch takes
  // std::runtime_error, so any exception derived from it counts.
  for (const auto& c : cases) {
    try {
      root->Child(c.child)->IntegerValue();
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(XmlReaderTest, ElementContent) {
  {
    // TextValue resolves the references in the raw value. Unknown names and numbers too large for
    // one byte are left as written, so "&bogus;" and "&#300;" survive.
    const auto document = Load("<a>&lt;&#65;&#x42;&bogus;&#300;</a>");
    EXPECT_EQ(document->RootElement()->value(), "&lt;&#65;&#x42;&bogus;&#300;");
    EXPECT_EQ(document->RootElement()->TextValue(), "<AB&bogus;&#300;");
  }
  {
    // CDATA becomes a child node named "CData" and adds nothing to its parent's value.
    const auto document = Load("<a><![CDATA[5]]></a>");
    const TXmlNode* a = document->RootElement();
    EXPECT_EQ(a->value(), "");
    ASSERT_EQ(a->ChildCount(), 1);
    EXPECT_EQ(a->Child(0)->kind(), XmlNodeKind::kCData);
    EXPECT_EQ(a->Child(0)->name(), "CData");
    EXPECT_EQ(a->Child(0)->value(), "5");
  }
  {
    // Only the text before the first child is the element's own value. Text after a child becomes
    // an unnamed kCharData child.
    const auto document = Load("<a>x<b/>y</a>");
    const TXmlNode* a = document->RootElement();
    EXPECT_EQ(a->value(), "x");
    ASSERT_EQ(a->ChildCount(), 2);
    EXPECT_EQ(a->Child(0)->name(), "b");
    EXPECT_EQ(a->Child(1)->kind(), XmlNodeKind::kCharData);
    EXPECT_EQ(a->Child(1)->name(), "");
    EXPECT_EQ(a->Child(1)->value(), "y");
  }
  {
    const auto document = Load("<a><!--c--><b/></a>");
    const TXmlNode* a = document->RootElement();
    ASSERT_EQ(a->ChildCount(), 2);
    EXPECT_EQ(a->Child(0)->kind(), XmlNodeKind::kComment);
    EXPECT_EQ(a->Child(0)->value(), "c");
    EXPECT_EQ(a->Child(1)->name(), "b");
  }
  {
    // Whitespace between children leaves no nodes; text after them stays raw.
    const auto document = Load(
        "<Req type=\"WriteMemberCard\">\n  <V>0</V>\n  <V> 8001 </V>\n  <?pi?>"
        "<V/>tail &amp; more <V>x</V></Req>");
    // The six children are, in order: V with 0, V with " 8001 ", the processing instruction, the
    // empty V, the tail text, and V with x.
    const TXmlNode* req = document->RootElement();
    EXPECT_EQ(req->value(), "");
    ASSERT_EQ(req->ChildCount(), 6);
    EXPECT_EQ(req->Child(1)->TextValue(), " 8001 ");
    EXPECT_EQ(req->Child(2)->kind(), XmlNodeKind::kInstruction);
    EXPECT_EQ(req->Child(3)->value(), "");
    EXPECT_EQ(req->Child(4)->value(), "tail &amp; more ");
    EXPECT_EQ(req->Child(4)->TextValue(), "tail & more ");
    EXPECT_EQ(req->Child(5)->value(), "x");
  }
  {
    // Nested elements and a "<" followed by blanks that starts a child.
    const auto document = Load("<a>< b><c>1</c>\xC4\xE3</b></a>");
    // "< b>", with a blank after "<", still opens an element named b.
    const TXmlNode* b = document->RootElement()->Child(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name(), "b");
    EXPECT_EQ(b->Child(0)->value(), "1");
    EXPECT_EQ(b->Child(1)->value(), "\xC4\xE3");
    EXPECT_EQ(b->Child(0)->parent(), b);
  }
}

// Trailing spaces, CRs and LFs (but not tabs) are cut from the element's text runs only when a CR
// appears in its content after its last child began. A CR inside a child's own content does not
// count. So "x\r\n<b/>y\r\n" trims both runs, while "x\r\n<b/>y\r\n<c/>z " trims none.
TEST(XmlReaderTest, TrailingLineBreaksAfterACarriageReturn) {
  struct TrimCase {
    std::string text;
    std::string value;
    std::vector<std::string> children;  // values of the children
  };
  const TrimCase cases[] = {
      {"<a>x\r\n</a>", "x", {}},
      {"<a>x \r\n \r\n</a>", "x", {}},
      {"<a>x\r</a>", "x", {}},
      {"<a>x\t\r\n</a>", "x\t", {}},
      {"<a> 1 </a>", " 1 ", {}},  // no CR: untouched
      {"<a>x\n</a>", "x\n", {}},
      {"<a>\r\n</a>", "", {}},              // a blank run is no node
      {"<a>x\r\n<b/></a>", "x\r\n", {""}},  // the CR came before the last child began
      {"<a>x\r\n<b/>y\r\n</a>", "x", {"", "y"}},
      {"<a>x \n<b/>y \r</a>", "x", {"", "y"}},
      {"<a>x\r\n<b/>y\r\n<c/>z </a>", "x\r\n", {"", "y\r\n", "", "z "}},
      {"<a><b>x\r\n</b>y </a>", "", {"x", "y "}},  // a CR inside a child is the child's own
      {"<a><!--\r\n-->y </a>", "", {"\r\n", "y "}},
  };
  for (const TrimCase& c : cases) {
    const auto document = Load(c.text);
    const TXmlNode* a = document->RootElement();
    EXPECT_EQ(a->value(), c.value) << c.text;
    EXPECT_EQ(ChildValues(*a), c.children) << c.text;
  }
}

TEST(XmlReaderTest, NodeKinds) {
  struct KindCase {
    std::string text;  // one top-level node, followed by a root element
    XmlNodeKind kind;
    std::string name;
    std::string value;
  };
  // DOCTYPE is recognised only in upper case; "doctype" becomes a generic kExclam node named
  // "Special". A ">" inside quotes does not end a node. A CRLF inside a quoted DOCTYPE literal
  // becomes two spaces. ATTLIST and NOTATION values have the blanks between words replaced by
  // CRLF.
  const KindCase cases[] = {
      {"<!--c-->", XmlNodeKind::kComment, "Comment", "c"},
      {"<!-- a > b -- -->", XmlNodeKind::kComment, "Comment", " a > b -- "},
      {"<![CDATA[x<y>]]>", XmlNodeKind::kCData, "CData", "x<y>"},
      {"<?xml version=\"1.0\"?>", XmlNodeKind::kDeclaration, "xml", ""},
      {"<?xml-stylesheet type=\"text/xsl\"  href=\"s.xsl\" ?>", XmlNodeKind::kStyleSheet,
       "xml-stylesheet", "type=\"text/xsl\"  href=\"s.xsl\""},
      {"<!DOCTYPE Req SYSTEM \"r.dtd\">", XmlNodeKind::kDocType, "Req", "SYSTEM \"r.dtd\""},
      {"<!DOCTYPE Req PUBLIC \"a\r\nb\" 'c>'>", XmlNodeKind::kDocType, "Req",
       "PUBLIC \"a  b\" 'c>'"},
      {"<!DOCTYPE>", XmlNodeKind::kDocType, "DTD", ""},
      {"<!doctype Req>", XmlNodeKind::kExclam, "Special", "doctype Req"},
      {"<!ELEMENT Req (V*)>", XmlNodeKind::kDtdElement, "Req", "(V*)"},
      {"<!ATTLIST Req type CDATA #REQUIRED>", XmlNodeKind::kDtdAttList, "Req",
       "type\r\nCDATA\r\n#REQUIRED"},
      {"<!ENTITY e \"v>w\">", XmlNodeKind::kDtdEntity, "e", "\"v>w\""},
      {"<!NOTATION n SYSTEM 'x'>", XmlNodeKind::kDtdNotation, "n", "SYSTEM\r\n'x'"},
      {"<!foo bar>", XmlNodeKind::kExclam, "Special", "foo bar"},
      {"<?php echo 1 ?>", XmlNodeKind::kInstruction, "Special", "php echo 1 "},
  };
  for (const KindCase& c : cases) {
    // The appended root makes every row load without error, so Node(0) is the node under test.
    const auto document = Load(c.text + "<r/>");
    ASSERT_EQ(document->NodeCount(), 2) << c.text;
    const TXmlNode* node = document->Node(0);
    EXPECT_EQ(node->kind(), c.kind) << c.text;
    EXPECT_EQ(node->name(), c.name) << c.text;
    EXPECT_EQ(node->value(), c.value) << c.text;
    EXPECT_EQ(document->RootElement()->name(), "r");
  }
}

// A raw node cut off by the end of text is still added as the second node, with an empty value,
// instead of raising an error.
TEST(XmlReaderTest, TextEndingInsideARawNodeLeavesItEmpty) {
  const std::string cases[] = {"<!--c", "<![CDATA[x", "<?pi x", "<!x", "<!DOC", "<!-->"};
  for (const std::string& tail : cases) {
    const auto document = Load("<r/>" + tail);
    ASSERT_EQ(document->NodeCount(), 2) << tail;
    EXPECT_EQ(document->Node(1)->value(), "") << tail;
  }
}

TEST(XmlReaderTest, DeclarationAndTopLevel) {
  // Non-ASCII bytes inside the element are kept as read. The declared encoding is only stored as
  // an attribute and is not used to convert anything.
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC4\xE3</a>";
  const auto document = Load(text);
  ASSERT_EQ(document->NodeCount(), 2);
  const TXmlNode* declaration = document->Node(0);
  EXPECT_EQ(declaration->kind(), XmlNodeKind::kDeclaration);
  EXPECT_EQ(declaration->attributes(),
            (std::vector<std::string>{"version=\"1.0\"", "encoding=\"UTF-8\""}));
  EXPECT_EQ(declaration->AttributeValue("encoding"), "UTF-8");
  EXPECT_EQ(document->RootElement()->name(), "a");
  EXPECT_EQ(document->RootElement()->value(), "\xC4\xE3");  // bytes as they were

  // Stray bytes are skipped; the first element is the root.
  const auto stray = Load("xx<a/>yy<b>1</b>\xEF\xBB\xBFzz");
  ASSERT_EQ(stray->NodeCount(), 2);
  EXPECT_EQ(stray->RootElement()->name(), "a");
  EXPECT_EQ(stray->Node(1)->name(), "b");
  EXPECT_EQ(Load("\xEF\xBB\xBF<a/>")->NodeCount(), 1);  // a byte order mark is stray bytes
}

TEST(XmlReaderTest, DocTypeInternalSubset) {
  // Inside the DOCTYPE's "[...]", declarations and comments become its children and stray words
  // are skipped. A "]>" inside a quoted entity value does not end the subset. Text between the
  // closing "]" and ">" is ignored.
  const auto document = Load(
      "<!DOCTYPE Req [\r\n <!ELEMENT Req ANY>\r\n <!ENTITY e \"]>\"> stray <!--c-->\r\n] junk>"
      "<Req/>");
  ASSERT_EQ(document->NodeCount(), 2);
  const TXmlNode* doctype = document->Node(0);
  EXPECT_EQ(doctype->kind(), XmlNodeKind::kDocType);
  EXPECT_EQ(doctype->name(), "Req");
  ASSERT_EQ(doctype->ChildCount(), 3);
  EXPECT_EQ(doctype->Child(0)->kind(), XmlNodeKind::kDtdElement);
  EXPECT_EQ(doctype->Child(0)->value(), "ANY");
  EXPECT_EQ(doctype->Child(1)->value(), "\"]>\"");
  EXPECT_EQ(doctype->Child(2)->kind(), XmlNodeKind::kComment);
  EXPECT_EQ(doctype->Child(2)->parent(), doctype);
  EXPECT_EQ(document->RootElement()->name(), "Req");
}

// Each load discards the earlier nodes. A failed load leaves none at all rather than the previous
// tree.
TEST(XmlReaderTest, LoadingReplacesTheNodes) {
  TXmlDocument document;
  document.LoadFromText("<a/>");
  document.LoadFromText("<b/><c/>");
  EXPECT_EQ(document.NodeCount(), 2);
  EXPECT_EQ(document.RootElement()->name(), "b");
  EXPECT_THROW(document.LoadFromText("<x>"), XmlError);
  EXPECT_EQ(document.NodeCount(), 0);
  EXPECT_EQ(document.RootElement(), nullptr);
}

struct ReferenceCase {
  std::string text;
  std::string expected;
};

// Numeric references resolve only to values from 0 to 254, written in decimal or with an "x", "X",
// "$" or "0x" hex prefix. 255 and above, negative, empty, or followed by a blank, they stay as
// written, as do unknown or upper-case names. One left-to-right pass means "&amp;lt;" gives
// "&lt;".
TEST(ResolveReferencesTest, EightBitRule) {
  const ReferenceCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a&amp;b", "a&b"},
      {"&lt;&gt;&apos;&quot;", "<>'\""},
      {"&#65;&#x42;&#X43;&#$44;&#0x45;", "ABCDE"},
      {"&#0;", std::string(1, '\0')},
      {"&#254;", "\xFE"},
      {"&#255;", "&#255;"},
      {"&#xFF;", "&#xFF;"},
      {"&#300;", "&#300;"},
      {"&#-1;", "&#-1;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#65 ;", "&#65 ;"},
      {"&# 65;", "A"},  // the integer syntax allows leading spaces
      {"&bogus;", "&bogus;"},
      {"&AMP;", "&AMP;"},
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"x&amp;y&", "x&y&"},
      {"&a&amp;", "&a&amp;"},  // the reference runs to the first ";"
      {"&amp;&amp;", "&&"},
      {"&amp;lt;", "&lt;"},  // resolved once only
      {"\xC4\xE3&#65;",
       "\xC4\xE3"
       "A"},
  };
  for (const ReferenceCase& c : cases) {
    EXPECT_EQ(ResolveReferences(c.text), c.expected) << c.text;
  }
}

// Runs `body` on a thread with a small stack, as a guard against recursion.
void RunOnSmallStack(void (*body)()) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The stack is kept small so that nesting thousands of levels deep cannot pass by spending stack
  // frames on each level.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  // pthread_create passes one void*, so the function pointer travels through it
                  // and is cast back here. A captureless lambda converts to the C start routine.
                  reinterpret_cast<void (*)()>(argument)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  // Joining before returning makes the statics written on the thread visible to the checks that
  // follow in the caller.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Concatenates `piece` count times; a count of zero gives "".
std::string Repeat(const std::string& piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(XmlReaderTest, DeepNestingNeedsNoDeepStack) {
  // The results go into statics because the body must be a captureless lambda to convert to a
  // plain function pointer.
  static std::string unclosed_error;
  static std::string subset_error;
  static int depth = 0;
  RunOnSmallStack([] {
    // A full request line of open tags.
    unclosed_error = LoadError(Repeat("<a>", 16384 / 3));
    // Deeply nested DOCTYPE subsets.
    subset_error = LoadError(Repeat("<!DOCTYPE a [", 16384 / 13));
    // Balanced nesting: load, walk and free.
    auto document = Load(Repeat("<a>", 8192) + "x" + Repeat("</a>", 8192));
    // The innermost a holds "x" as its value, not as a child, so the walk stops after exactly 8192
    // elements. The document is freed when the lambda ends, so destruction also runs on the small
    // stack.
    for (const TXmlNode* node = document->RootElement(); node != nullptr; node = node->Child(0)) {
      ++depth;
    }
  });
  // 16384 / 3 gives 5461 unclosed "<a>" tags, one request line's worth of bytes.
  EXPECT_EQ(unclosed_error, "Missing close tag in element a");
  // The 1260 nested subsets never close, yet no element is ever found, so the no-root message
  // wins.
  EXPECT_EQ(subset_error, "No root element found in xml");
  EXPECT_EQ(depth, 8192);
}

}  // namespace
}  // namespace kq
