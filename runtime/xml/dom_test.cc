// The document object as pages use it, called late-bound as a script calls it.
#include "runtime/xml/dom.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/automation/dispatch.h"
#include "tests/fixtures/temp_dir.h"

namespace dorvak::runtime {
namespace {

using dorvak::testing::TempDir;

// Drives the document object the way a script would, by member name through CallMethod,
// GetProperty and PutProperty, so a missing member shows up as a failing test and not as a compile
// error. Each test makes its own documents from a prog ID and shares nothing with the others but
// the catalog text. Results come back as Variants, which small helpers turn into an object or into
// UTF-8 to compare. Within a test the order of steps matters, because later checks read the tree
// that earlier calls left behind.
Ref<Dispatch> NewDocument(TextView prog_id = u"MSXML2.DOMDocument.6.0") { return CreateBuiltin(prog_id); }

Variant Call(Dispatch* o, TextView name, std::vector<Variant> args = {}) { return CallMethod(o, name, args); }
// The arguments serve properties that take an index, such as item on a node list.
Variant Get(Dispatch* o, TextView name, std::vector<Variant> args = {}) { return GetProperty(o, name, args); }
// A null reference comes back when the value holds no object, so a query that may miss is compared
// with nullptr before its result is used.
Ref<Dispatch> Obj(const Variant& v) { return v.ToDispatch(); }
std::string Str(const Variant& v) { return ToUtf8(v.ToText()); }

// The check is an EXPECT because gtest's ASSERT macros return without a value and so do not fit a
// function that returns one. After a failed parse the caller still gets the document.
Ref<Dispatch> Loaded(const std::string& xml) {
  Ref<Dispatch> doc = NewDocument();
  EXPECT_EQ(Call(doc.get(), u"loadXML", {Variant(FromUtf8(xml))}).ToBoolean(), kTrue) << xml;
  return doc;
}

// The tests count on the details here: lang is on the first book only, the prices are in a
// namespace, and the root has three children besides blank text, namely two books and a comment.
constexpr char kCatalog[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<catalog xmlns:p="urn:price">
  <book id="b1" lang="en"><title>Dune</title><p:price>9.5</p:price></book>
  <book id="b2"><title>Solaris</title><p:price>7</p:price></book>
  <!-- a note -->
</catalog>)";

TEST(DomDocumentTest, ReadsWhatPagesAskOfALoadedDocument) {
  Ref<Dispatch> doc = Loaded(kCatalog);
  // XPath takes its prefixes from the query's own context and not from the document's
  // declarations, so p has to be bound before //book[1]/p:price is run.
  Call(doc.get(), u"setProperty", {Variant(u"SelectionNamespaces"), Variant(u"xmlns:p='urn:price'")});
  Ref<Dispatch> root = Obj(Get(doc.get(), u"documentElement"));
  EXPECT_EQ(Str(Get(root.get(), u"nodeName")), "catalog");
  EXPECT_EQ(Get(root.get(), u"nodeType").ToLong(), 1);
  EXPECT_EQ(Get(doc.get(), u"nodeType").ToLong(), 9);
  EXPECT_EQ(Str(Get(doc.get(), u"nodeName")), "#document");

  // One query for each kind of result: an element found by a predicate, an element in a namespace,
  // an attribute reached by a path relative to the document, and a comment.
  struct Case {
    const char16_t* xpath;
    const char* text;
  } cases[] = {
      {u"/catalog/book[@id='b2']/title", "Solaris"},
      {u"//book[1]/p:price", "9.5"},
      {u"catalog/book/@lang", "en"},
      {u"//comment()", " a note "},
  };
  for (const Case& c : cases) {
    Variant hit = Call(doc.get(), u"selectSingleNode", {Variant(c.xpath)});
    // ASSERT ends the test here, since the next line uses the hit.
    ASSERT_NE(hit.ToDispatch(), nullptr) << ToUtf8(c.xpath);
    EXPECT_EQ(Str(Get(hit.ToDispatch().get(), u"text")), c.text) << ToUtf8(c.xpath);
  }
  // No match is an answer without an object, whereas a malformed query throws.
  EXPECT_EQ(Call(doc.get(), u"selectSingleNode", {Variant(u"//missing")}).ToDispatch(), nullptr);
  Ref<Dispatch> books = Obj(Call(root.get(), u"selectNodes", {Variant(u"book")}));
  EXPECT_EQ(Get(books.get(), u"length").ToLong(), 2);
  // Items count from zero, so item 1 is the second book, b2.
  Ref<Dispatch> second = Obj(Get(books.get(), u"item", {Variant(Long{1})}));
  EXPECT_EQ(Str(Call(second.get(), u"getAttribute", {Variant(u"id")})), "b2");
  // An absent attribute reads as Null and not as empty text, so the two can be told apart.
  EXPECT_TRUE(Call(second.get(), u"getAttribute", {Variant(u"lang")}).IsNull());
  // With a length of 2 the valid indexes are 0 and 1. Index 2 gives no object and does not throw.
  EXPECT_EQ(Get(books.get(), u"item", {Variant(Long{2})}).ToDispatch(), nullptr);
  Ref<Dispatch> titles = Obj(Call(doc.get(), u"getElementsByTagName", {Variant(u"title")}));
  EXPECT_EQ(Get(titles.get(), u"length").ToLong(), 2);
  Ref<Dispatch> first = Obj(Get(books.get(), u"item", {Variant(Long{0})}));
  Ref<Dispatch> attributes = Obj(Get(first.get(), u"attributes"));
  EXPECT_EQ(Get(attributes.get(), u"length").ToLong(), 2);
  Ref<Dispatch> lang = Obj(Call(attributes.get(), u"getNamedItem", {Variant(u"lang")}));
  EXPECT_EQ(Str(Get(lang.get(), u"value")), "en");
  EXPECT_EQ(Get(lang.get(), u"nodeType").ToLong(), 2);
  // Blank text between elements is dropped, as preserveWhiteSpace False has it.
  EXPECT_EQ(Get(Obj(Get(root.get(), u"childNodes")).get(), u"length").ToLong(), 3);
  EXPECT_EQ(Str(Get(Obj(Get(doc.get(), u"parseError")).get(), u"reason")), "");
  EXPECT_EQ(Get(Obj(Get(doc.get(), u"parseError")).get(), u"errorCode").ToLong(), 0);
}

TEST(DomDocumentTest, ABadDocumentLeavesItEmptyWithItsError) {
  // Starting from a document that did load shows that the failed load below also discards the
  // earlier tree.
  Ref<Dispatch> doc = Loaded("<a/>");
  EXPECT_EQ(Call(doc.get(), u"loadXML", {Variant(u"<a>\n<b></a>")}).ToBoolean(), kFalse);
  Ref<Dispatch> error = Obj(Get(doc.get(), u"parseError"));
  EXPECT_NE(Get(error.get(), u"errorCode").ToLong(), 0);
  EXPECT_NE(Str(Get(error.get(), u"reason")), "");
  EXPECT_EQ(Get(error.get(), u"line").ToLong(), 2);
  EXPECT_EQ(Str(Get(error.get(), u"srcText")), "<b></a>");
  EXPECT_EQ(Get(doc.get(), u"documentElement").ToDispatch(), nullptr);
  EXPECT_EQ(Str(Get(doc.get(), u"xml")), "");
}

TEST(DomDocumentTest, ExternalEntitiesAreNeverRead) {
  TempDir dir;
  dir.Write("secret.txt", "TOPSECRET");
  // The / operator binds tighter than +, so the path is joined first and the scheme is then put in
  // front of it.
  std::string file = "file://" + dir / "secret.txt";
  // Three ways for a DTD to name the file: a general entity used in the content, a parameter
  // entity used inside the DTD, and the external subset itself.
  const std::string documents[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + file + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + file + "\"> %p;]><a>t</a>",
      "<!DOCTYPE a SYSTEM \"" + file + "\"><a>t</a>",
  };
  for (const std::string& xml : documents) {
    Ref<Dispatch> doc = NewDocument();
    // The result is ignored because a load may succeed or fail here; only the absence of the
    // file's content matters.
    Call(doc.get(), u"loadXML", {Variant(FromUtf8(xml))});
    std::string text = Str(Get(doc.get(), u"xml"));
    Ref<Dispatch> root = Get(doc.get(), u"documentElement").ToDispatch();
    // Markup can show an entity as the reference &x; while text expands it, so both are searched.
    // The root is null when the load failed.
    if (root) text += Str(Get(root.get(), u"text"));
    EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << xml;
  }
  // Internal entities are still expanded.
  Ref<Dispatch> doc = Loaded("<!DOCTYPE a [<!ENTITY x \"in<b>side</b>\">]><a>&x;</a>");
  Ref<Dispatch> root = Obj(Get(doc.get(), u"documentElement"));
  // The entity's value contains markup, so the text is gathered from "in" and from the "side"
  // within <b>.
  EXPECT_EQ(Str(Get(root.get(), u"text")), "inside");
  // What the DTD and the entity hold stays where it is: libxml2 frees it with them.
  Ref<Dispatch> reference = Obj(Get(root.get(), u"firstChild"));
  // Type 5 is an entity reference: the tree keeps the reference as a node of its own even though
  // text reads through it.
  EXPECT_EQ(Get(reference.get(), u"nodeType").ToLong(), 5);
  Ref<Dispatch> inside = Obj(Get(reference.get(), u"lastChild"));
  ASSERT_NE(inside, nullptr);
  Ref<Dispatch> entity = Obj(Get(inside.get(), u"parentNode"));
  // Both ways out are refused: removal from its parent here, and a move into the ordinary tree on
  // the next line.
  EXPECT_THROW(Call(entity.get(), u"removeChild", {Variant(inside)}), Failure);
  EXPECT_THROW(Call(root.get(), u"appendChild", {Variant(inside)}), Failure);
  Ref<Dispatch> doctype = Obj(Get(doc.get(), u"firstChild"));
  EXPECT_EQ(Get(doctype.get(), u"nodeType").ToLong(), 10);
  EXPECT_THROW(Call(doc.get(), u"removeChild", {Variant(doctype)}), Failure);
  EXPECT_THROW(Call(root.get(), u"appendChild", {Variant(Obj(Get(doctype.get(), u"firstChild")))}), Failure);
  // The reference itself moves like any node.
  Call(root.get(), u"appendChild", {Variant(Obj(Call(doc.get(), u"createElement", {Variant(u"c")})))});
  Call(root.get(), u"appendChild", {Variant(reference)});
  // Appending a node that already has a place moves it, so the reference goes from before <c/> to
  // after it, and it is written as &x; and not expanded.
  EXPECT_EQ(Str(Get(root.get(), u"xml")), "<a><c/>&x;</a>");
}

TEST(DomDocumentTest, BuildsADocumentAsPagesDo) {
  Ref<Dispatch> doc = NewDocument(u"Microsoft.XMLDOM");
  Ref<Dispatch> pi = Obj(Call(doc.get(), u"createProcessingInstruction", {Variant(u"xml"), Variant(u"version=\"1.0\"")}));
  Call(doc.get(), u"appendChild", {Variant(pi)});
  Ref<Dispatch> root = Obj(Call(doc.get(), u"createElement", {Variant(u"order")}));
  Call(doc.get(), u"appendChild", {Variant(root)});
  // A number is stored as its text, so 42 is written as "42".
  Call(root.get(), u"setAttribute", {Variant(u"id"), Variant(Long{42})});
  Ref<Dispatch> item = Obj(Call(doc.get(), u"createElement", {Variant(u"item")}));
  Call(item.get(), u"appendChild", {Variant(Obj(Call(doc.get(), u"createTextNode", {Variant(u"a < b & c")})))});
  Call(root.get(), u"appendChild", {Variant(item)});
  // This attribute is never attached to an element, so kind must not appear in the markup below.
  Ref<Dispatch> attr = Obj(Call(doc.get(), u"createAttribute", {Variant(u"kind")}));
  PutProperty(attr.get(), u"value", Variant(u"x"));
  // The document's xml ends each top-level node with \r\n, while an element's own xml, checked
  // next, has no line break added.
  EXPECT_EQ(Str(Get(doc.get(), u"xml")),
            "<?xml version=\"1.0\"?>\r\n<order id=\"42\"><item>a &lt; b &amp; c</item></order>\r\n");
  EXPECT_EQ(Str(Get(item.get(), u"xml")), "<item>a &lt; b &amp; c</item>");

  // A second top-level element is refused; the document is unchanged.
  Ref<Dispatch> other = Obj(Call(doc.get(), u"createElement", {Variant(u"other")}));
  EXPECT_THROW(Call(doc.get(), u"appendChild", {Variant(other)}), Failure);
  // A node cannot go inside itself.
  EXPECT_THROW(Call(item.get(), u"appendChild", {Variant(root)}), Failure);

  // Removed and moved nodes stay usable; text replaces the children.
  Call(root.get(), u"removeChild", {Variant(item)});
  EXPECT_EQ(Get(item.get(), u"parentNode").ToDispatch(), nullptr);
  EXPECT_EQ(Str(Get(item.get(), u"text")), "a < b & c");
  // The item's new parent is itself still outside the document, so a whole detached subtree is
  // then inserted in one step.
  Call(other.get(), u"appendChild", {Variant(item)});
  // An empty second argument means there is no node to insert before, so the new child goes at the
  // end.
  Call(root.get(), u"insertBefore", {Variant(other), Variant()});
  // Taken before text is replaced, to show that the displaced text node keeps its value for
  // whoever still holds it.
  Ref<Dispatch> text = Obj(Get(item.get(), u"firstChild"));
  PutProperty(item.get(), u"text", Variant(u"new"));
  EXPECT_EQ(Str(Get(text.get(), u"nodeValue")), "a < b & c");
  EXPECT_EQ(Str(Get(root.get(), u"xml")), "<order id=\"42\"><other><item>new</item></other></order>");
  Call(root.get(), u"removeAttribute", {Variant(u"id")});
  EXPECT_EQ(Str(Get(root.get(), u"xml")), "<order><other><item>new</item></other></order>");
  // Adjacent text nodes stay two nodes, each its own object.
  Ref<Dispatch> t1 = Obj(Call(doc.get(), u"createTextNode", {Variant(u"1")}));
  Ref<Dispatch> t2 = Obj(Call(doc.get(), u"createTextNode", {Variant(u"2")}));
  Call(other.get(), u"appendChild", {Variant(t1)});
  Call(other.get(), u"appendChild", {Variant(t2)});
  // The item and the two texts make three. libxml2's xmlAddChild merges adjacent text and frees
  // the added node, which would give two children here and leave t2 without a node.
  EXPECT_EQ(Get(Obj(Get(other.get(), u"childNodes")).get(), u"length").ToLong(), 3);
  EXPECT_EQ(Str(Get(t1.get(), u"data")), "1");
  // Nodes keep their document alive.
  doc = nullptr;
  // The test has dropped its own reference, so the document is reached only through a node. The
  // two text nodes are written side by side as 12.
  EXPECT_EQ(Str(Get(Obj(Get(t2.get(), u"ownerDocument")).get(), u"xml")),
            "<?xml version=\"1.0\"?>\r\n<order><other><item>new</item>12</other></order>\r\n");
}

TEST(DomDocumentTest, FragmentsAndAttributeNodes) {
  Ref<Dispatch> doc = Loaded("<list><first/></list>");
  Ref<Dispatch> root = Obj(Get(doc.get(), u"documentElement"));
  Ref<Dispatch> fragment = Obj(Call(doc.get(), u"createDocumentFragment"));
  EXPECT_EQ(Get(fragment.get(), u"nodeType").ToLong(), 11);
  for (const char16_t* name : {u"a", u"b"}) {
    Call(fragment.get(), u"appendChild", {Variant(Obj(Call(doc.get(), u"createElement", {Variant(name)})))});
  }
  // A fragment has no markup of its own: its xml is that of its children, one after the other.
  EXPECT_EQ(Str(Get(fragment.get(), u"xml")), "<a/><b/>");
  Ref<Dispatch> first = Obj(Get(root.get(), u"firstChild"));
  Call(root.get(), u"insertBefore", {Variant(fragment), Variant(first)});
  EXPECT_EQ(Str(Get(root.get(), u"xml")), "<list><a/><b/><first/></list>");
  // Insertion moves the children out and leaves the fragment empty.
  EXPECT_EQ(Call(fragment.get(), u"hasChildNodes").ToBoolean(), kFalse);
  // A fragment of two elements cannot become the document's top level beside the root.
  Ref<Dispatch> two = Obj(Call(doc.get(), u"createDocumentFragment"));
  // A single element is enough to be refused, because the document already has list as its root.
  Call(two.get(), u"appendChild", {Variant(Obj(Call(doc.get(), u"createElement", {Variant(u"x")})))});
  EXPECT_THROW(Call(doc.get(), u"appendChild", {Variant(two)}), Failure);

  Ref<Dispatch> attr = Obj(Call(doc.get(), u"createAttribute", {Variant(u"id")}));
  PutProperty(attr.get(), u"value", Variant(u"7"));
  Call(first.get(), u"setAttribute", {Variant(u"id"), Variant(u"old")});
  Ref<Dispatch> old_attr = Obj(Call(first.get(), u"getAttributeNode", {Variant(u"id")}));
  // The attribute with the same name is displaced and returned, and old_attr, fetched earlier,
  // still reads its old value afterwards.
  Variant replaced = Call(first.get(), u"setAttributeNode", {Variant(attr)});
  ASSERT_NE(replaced.ToDispatch(), nullptr);
  EXPECT_EQ(Str(Get(replaced.ToDispatch().get(), u"value")), "old");
  EXPECT_EQ(Str(Get(old_attr.get(), u"value")), "old");
  EXPECT_EQ(Str(Get(first.get(), u"xml")), "<first id=\"7\"/>");
  // On one element only.
  EXPECT_THROW(Call(root.get(), u"setAttributeNode", {Variant(attr)}), Failure);
  // Removal frees the attribute node to go onto another element, where it keeps its value 7.
  Call(first.get(), u"removeAttributeNode", {Variant(attr)});
  EXPECT_EQ(Str(Get(first.get(), u"xml")), "<first/>");
  Call(root.get(), u"setAttributeNode", {Variant(attr)});
  EXPECT_EQ(Str(Call(root.get(), u"getAttribute", {Variant(u"id")})), "7");
}

TEST(DomDocumentTest, SavesAndLoadsFiles) {
  TempDir dir;
  Ref<Dispatch> doc = Loaded("<a x=\"\xC3\xA9\"><b/></a>");
  Call(doc.get(), u"save", {Variant(FromUtf8(dir / "out.xml"))});
  // The file gets an XML declaration although the source had none, and plain \n line ends where
  // the xml property uses \r\n. C3 A9 is é in UTF-8 and must come through unchanged.
  EXPECT_EQ(dir.Read("out.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"\xC3\xA9\"><b/></a>\n");
  Ref<Dispatch> again = NewDocument();
  EXPECT_EQ(Call(again.get(), u"load", {Variant(FromUtf8(dir / "out.xml"))}).ToBoolean(), kTrue);
  EXPECT_EQ(Str(Get(Obj(Get(again.get(), u"documentElement")).get(), u"xml")), "<a x=\"\xC3\xA9\"><b/></a>");
  // A missing file makes load return False and fill in parseError; it does not throw.
  EXPECT_EQ(Call(again.get(), u"load", {Variant(FromUtf8(dir / "missing.xml"))}).ToBoolean(), kFalse);
  EXPECT_NE(Get(Obj(Get(again.get(), u"parseError")).get(), u"errorCode").ToLong(), 0);
  // Only http and https are fetched.
  EXPECT_EQ(Call(again.get(), u"load", {Variant(u"ftp://127.0.0.1/x.xml")}).ToBoolean(), kFalse);
}

TEST(DomDocumentTest, SelectionPropertiesAndBadQueries) {
  Ref<Dispatch> doc = Loaded("<r xmlns=\"urn:d\"><i>1</i></r>");
  EXPECT_EQ(Str(Call(doc.get(), u"getProperty", {Variant(u"SelectionLanguage")})), "XPath");
  // The default query language depends on the prog ID the document was created under.
  EXPECT_EQ(Str(Call(NewDocument(u"MSXML2.DOMDocument").get(), u"getProperty", {Variant(u"SelectionLanguage")})), "XSLPattern");
  // In XPath 1.0 a name without a prefix matches only nodes in no namespace, so the default
  // namespace needs a prefix here. The URI is what has to match; the document itself never
  // declares d.
  Call(doc.get(), u"setProperty", {Variant(u"SelectionNamespaces"), Variant(u"xmlns:d=\"urn:d\"")});
  EXPECT_EQ(Str(Get(Obj(Call(doc.get(), u"selectSingleNode", {Variant(u"/d:r/d:i")})).get(), u"text")), "1");
  EXPECT_THROW(Call(doc.get(), u"selectNodes", {Variant(u"//[")}), Failure);
  // This is valid XPath, but it yields a number and not a set of nodes, so it is refused like the
  // malformed query above.
  EXPECT_THROW(Call(doc.get(), u"selectNodes", {Variant(u"count(//*)")}), Failure);
  EXPECT_THROW(Call(doc.get(), u"setProperty", {Variant(u"NoSuchProperty"), Variant(Long{1})}), Failure);
  // Without this property a document with a DOCTYPE loads, as the entity test shows; with it the
  // DOCTYPE alone makes a well-formed document fail.
  Call(doc.get(), u"setProperty", {Variant(u"ProhibitDTD"), Variant::Bool(true)});
  EXPECT_EQ(Call(doc.get(), u"loadXML", {Variant(u"<!DOCTYPE a><a/>")}).ToBoolean(), kFalse);
}

}  // namespace
}  // namespace dorvak::runtime
