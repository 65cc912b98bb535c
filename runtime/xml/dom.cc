// The document object model over libxml2. A document's tree and the nodes that pages
// created or removed belong to one DocTree, which every node object of it holds, so that a
// node outlives its document object and a removed node stays valid. Nodes are linked and
// unlinked by hand rather than with xmlAddChild, which merges adjacent text nodes and
// frees one of them under a page's node object. External entities are never loaded: the
// parser neither substitutes entities nor reads DTDs, and the loader it would ask refuses.
#include "runtime/xml/dom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/automation/object.h"
#include "platform/collection/keyed_list.h"
#include "platform/filesystem/filesystem.h"
#include "runtime/http/transfer.h"
#include "runtime/settings.h"

namespace dorvak::runtime {
namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// What the DOM raises for an operation the node cannot do (the generic failure status).
constexpr Long kDomFailure = static_cast<Long>(0x80004005);
// Load failures: the resource is missing, or could not be read.
constexpr Long kNotFound = static_cast<Long>(0x800C0006);
// A parse error's code: this base plus libxml2's own error number.
constexpr Long kParseBase = static_cast<Long>(0xC00CE000);

[[noreturn]] void DomFail(const char16_t* why) { Raise(kDomFailure, why); }

// libxml2 takes UTF-8 as unsigned char. The pointer lives only as long as the string: a temporary
// lasts to the end of the full call it is passed in, which is enough since libxml2 copies names
// and contents.
const xmlChar* Chars(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
Text TextOf(const xmlChar* s) { return s == nullptr ? Text() : FromUtf8(reinterpret_cast<const char*>(s)); }
// For strings that libxml2 allocated for the caller: copied, then given back with xmlFree. Not for
// pointers into a node, which stay the tree's own.
Text TakeText(xmlChar* s) {
  Text t = TextOf(s);
  xmlFree(s);
  return t;
}

// The refusing loader, and the parser set up once for the process.
xmlParserInputPtr NoExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }
// The entity loader is one setting for the whole process, so it is installed once, before the
// first document is made or parsed; NewTree and Parse both come through here.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(&NoExternalEntity);
  });
}

// The first error libxml2 reports on this thread while one is being collected; libxml2
// prints nothing of its own meanwhile.
struct ErrorCatch {
  // One at a time per thread: the destructor clears the thread's pointer and handler and does not
  // restore earlier ones, so a second object must not be made inside the scope of a first.
  ErrorCatch() {
    Current() = this;
    xmlSetStructuredErrorFunc(nullptr, &Catch);
  }
  ~ErrorCatch() {
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    Current() = nullptr;
  }
  // The handler is registered without user data and finds its collector here. Being thread-local,
  // it keeps pages that parse at the same time from seeing each other's errors.
  static ErrorCatch*& Current() {
    thread_local ErrorCatch* current = nullptr;
    return current;
  }
  static void Catch(void*, xmlErrorPtr e) {
    ErrorCatch* self = Current();
    // Warnings are passed over and the first error is kept, since the later ones are often only
    // consequences of it.
    if (self == nullptr || e == nullptr || self->caught || e->level < XML_ERR_ERROR) return;
    self->caught = true;
    self->code = e->code;
    self->line = e->line;
    // libxml2's parser puts the column into int2.
    self->column = e->int2;
    // libxml2 ends its messages with a line break, which the loop below takes off.
    Text message = TextOf(reinterpret_cast<const xmlChar*>(e->message));
    while (!message.empty() && (message.back() == u'\n' || message.back() == u' ')) message.pop_back();
    self->message = std::move(message);
  }
  bool caught = false;
  int code = 0, line = 0, column = 0;
  Text message;
};

// One libxml2 document with the nodes that are not (or no longer) in its tree.
struct DocTree {
  // Owned: freed with the last node or document object that shares this DocTree, and not before.
  xmlDocPtr doc = nullptr;
  // Nodes are entered when they are created or taken out and are not erased when they go back into
  // the tree. An entry therefore means "was loose at some time"; whether it still is shows in its
  // null parent, which the destructor tests.
  std::unordered_set<xmlNodePtr> loose;
  // Not counted, as the document object holds the tree and a counted pointer back would keep both
  // alive for good. DomDocument sets it in Adopt and clears it when it lets go of the tree.
  void* owner = nullptr;  // the document object now speaking for it, if any
  bool declared = false;  // its source began with an XML declaration

  explicit DocTree(xmlDocPtr d) : doc(d) {}
  // A copy would free the same document a second time.
  DocTree(const DocTree&) = delete;
  DocTree& operator=(const DocTree&) = delete;
  ~DocTree() {
    // The roots of loose subtrees first, all found before any is freed: a loose node
    // may hang inside another loose one.
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr n : loose) {
      if (n->parent == nullptr) roots.push_back(n);
    }
    // Before the document is freed, because freeing a node consults the string dictionary of its
    // document. xmlFreeNode takes attribute nodes as well.
    for (xmlNodePtr n : roots) xmlFreeNode(n);
    xmlFreeDoc(doc);
  }
  // libxml2's constructors answer null when memory runs out, so their result can be passed
  // straight in. Entering a node twice changes nothing.
  xmlNodePtr Loose(xmlNodePtr n) {
    if (n == nullptr) Raise(failures::kOutOfMemory);
    loose.insert(n);
    return n;
  }
};

using Tree = std::shared_ptr<DocTree>;

Tree NewTree() {
  InitLibxml();
  xmlDocPtr doc = xmlNewDoc(Chars("1.0"));
  if (doc == nullptr) Raise(failures::kOutOfMemory);
  return std::make_shared<DocTree>(doc);
}

// The part every node object has: its tree and its node (for a document, the document
// itself). It is an interface of its own so that a node passed back by a page can be
// recognised as one of this family.
class NodeAccess : public Unknown {
 public:
  // AccessOf asks for this id to tell DOM objects from any other object a page may pass.
  static constexpr Guid kIid = {0x6a1c0e10, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x01}};
  // Shared by the objects of one document: as long as any of them lives, so do all its nodes, even
  // removed ones.
  Tree tree;
  // Needs no count of its own, since nodes are freed only together with the tree held above.
  xmlNodePtr node = nullptr;

 protected:
  // Protected and not virtual, so that nothing can delete an object through this base.
  ~NodeAccess() = default;
};

// `keep` holds the reference that was gained; the pointer answered is to be used only while it
// lives. Null means that the object is no DOM node or document.
NodeAccess* AccessOf(Dispatch* object, Ref<NodeAccess>* keep) {
  *keep = Ref<Dispatch>(object).As<NodeAccess>();
  return keep->get();
}

using NodeInterface = DispatchInterface<Guid{0x6a1c0e11, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x02}}>;
using DocumentInterface = DispatchInterface<Guid{0x6a1c0e12, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x03}}>;
using NodeListInterface = DispatchInterface<Guid{0x6a1c0e13, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x04}}>;
using ParseErrorInterface = DispatchInterface<Guid{0x6a1c0e14, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x05}}>;

// Wrap makes a new one each time, so two objects may stand for the same node. Compare their `node`
// pointers and not the objects.
class DomNode final : public DispatchImplWith<DomNode, NodeInterface, NodeAccess> {
 public:
  static const TypeInfo& Type();
  DomNode(Tree t, xmlNodePtr n) {
    tree = std::move(t);
    node = n;
  }
};

// Each load makes a new one, so one that a page took earlier keeps what it said. An error_code of
// 0 means that nothing went wrong.
class ParseError final : public DispatchImpl<ParseError, ParseErrorInterface> {
 public:
  static const TypeInfo& Type();
  Long error_code = 0;
  Text reason, src_text, url;
  Long line = 0, line_pos = 0, file_pos = 0;
};

// A list of nodes (childNodes, selectNodes, getElementsByTagName, attributes), taken when
// it is asked for; nextNode walks it once more.
class NodeList final : public DispatchImpl<NodeList, NodeListInterface> {
 public:
  static const TypeInfo& Type();
  // Filled once with finished node objects. Later changes of the tree do not alter which nodes are
  // listed, and each entry holds the tree alive.
  KeyedList<Variant> items;
  Long cursor = 0;

  Variant Item(Long index) const {
    // Out of range is no failure: an empty object reference comes back, which is also how
    // selectSingleNode says that nothing matched.
    if (index < 0 || index >= items.Count()) return Variant(Ref<Dispatch>());
    return items.At(static_cast<size_t>(index));
  }
  Variant NamedItem(const Text& name) const {
    for (Long i = 0; i < items.Count(); ++i) {
      const Variant& v = items.At(static_cast<size_t>(i));
      Ref<NodeAccess> keep;
      NodeAccess* a = AccessOf(v.dispatch_value(), &keep);
      // Compares the name without its prefix, and the first match wins.
      if (a != nullptr && a->node->name != nullptr && TextOf(a->node->name) == name) return v;
    }
    return Variant(Ref<Dispatch>());
  }
  Variant NextNode() {
    // Past the end the cursor stays where it is, and each further call answers the empty reference
    // until reset sets the cursor to 0.
    if (cursor >= items.Count()) return Variant(Ref<Dispatch>());
    return items.At(static_cast<size_t>(cursor++));
  }
};

class DomDocument;
Variant Wrap(const Tree& tree, xmlNodePtr n);

// The libxml2 type of a node as the DOM numbers it.
Long DomType(xmlNodePtr n) {
  // libxml2 numbers its node types from 1 to 12 as the DOM does. Only its additions need a
  // mapping: a parsed DTD (14) becomes 10 and an HTML document (13) becomes 9.
  switch (n->type) {
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE: return 10;
    case XML_HTML_DOCUMENT_NODE: return 9;
    default: return static_cast<Long>(n->type);
  }
}

// These types keep their text in the node itself and have no children, so it is set directly and
// not by replacing child nodes.
bool IsTextual(xmlNodePtr n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
         n->type == XML_PI_NODE;
}

Text QualifiedName(xmlNodePtr n) {
  Text name = TextOf(n->name);
  // The type is tested before `ns` is read, because the other node structures of libxml2 have no
  // namespace in that place. With prefix "a" and name "b" the result is "a:b".
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns != nullptr && n->ns->prefix != nullptr) {
    name = TextOf(n->ns->prefix) + u":" + name;
  }
  return name;
}

Text NodeName(xmlNodePtr n) {
  switch (n->type) {
    case XML_TEXT_NODE: return u"#text";
    case XML_CDATA_SECTION_NODE: return u"#cdata-section";
    case XML_COMMENT_NODE: return u"#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return u"#document";
    case XML_DOCUMENT_FRAG_NODE: return u"#document-fragment";
    // Elements and attributes answer their name with its prefix, a processing instruction its
    // target.
    default: return QualifiedName(n);
  }
}

Text TypeString(xmlNodePtr n) {
  // Indexed by DomType; the empty first entry fills the unused 0, so that "element" stands at 1
  // and "notation" at 12.
  static constexpr const char16_t* kNames[] = {
      u"",          u"element",   u"attribute",  u"text",         u"cdatasection",     u"entityreference", u"entity",
      u"processinginstruction", u"comment", u"document", u"documenttype", u"documentfragment", u"notation"};
  Long t = DomType(n);
  return t >= 1 && t <= 12 ? kNames[t] : u"";
}

// For an element this is the text of all its descendants joined together. libxml2 allocates the
// string, hence TakeText.
Text Content(xmlNodePtr n) { return TakeText(xmlNodeGetContent(n)); }

Variant NodeValue(xmlNodePtr n) {
  if (IsTextual(n) || n->type == XML_ATTRIBUTE_NODE) return Content(n);
  return Variant::Null();
}

// Replaces what `n` holds by one text node; the old children become loose, so that
// objects a page holds for them stay valid.
void ReplaceByText(DocTree& tree, xmlNodePtr n, const Text& value) {
  if (IsTextual(n)) {
    // On these types the content is stored literally. On an element the same call would read "&"
    // as the start of an entity reference and would free the children that a page may still hold.
    xmlNodeSetContent(n, Chars(ToUtf8(value)));
    return;
  }
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) DomFail(u"This operation can not be performed with a node of this type");
  // Unlinking moves n->children on to the next child, so the loop takes the first one until none
  // is left.
  while (n->children != nullptr) {
    xmlNodePtr c = n->children;
    xmlUnlinkNode(c);
    tree.Loose(c);
  }
  // An empty value leaves no child at all, so hasChildNodes is then False.
  if (value.empty()) return;
  xmlNodePtr text = xmlNewDocText(tree.doc, Chars(ToUtf8(value)));
  if (text == nullptr) Raise(failures::kOutOfMemory);
  // The parent has just been emptied and a new node has no siblings, so these links are all that
  // is needed.
  text->parent = n;
  n->children = n->last = text;
}

// The nodes a page may move or remove: those of the document's content, not the
// declarations of its DTD nor the content of an entity, which libxml2 frees with the DTD
// (and which entity references share).
bool Movable(xmlNodePtr n) {
  // Attributes are absent on purpose: they hang in an element's property list and not among its
  // children, and have SetAttributeNode and removeAttributeNode to themselves.
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      break;
    default: return false;
  }
  xmlNodePtr p = n->parent;
  // No parent means a loose node. What a DTD declares has the DTD as its parent, and the content
  // of an entity has the entity, so both are refused here.
  return p == nullptr || p->type == XML_ELEMENT_NODE || p->type == XML_DOCUMENT_NODE || p->type == XML_DOCUMENT_FRAG_NODE;
}

// Walks up from `n`, so the cost is the depth of `n` and not the size of the subtree.
bool IsAncestorOrSelf(xmlNodePtr maybe, xmlNodePtr n) {
  for (; n != nullptr; n = n->parent) {
    if (n == maybe) return true;
  }
  return false;
}

xmlNodePtr RootElement(xmlDocPtr doc) {
  // Comments, processing instructions and a DTD may stand before the root element, so the first
  // child will not do. Null when the document is empty.
  for (xmlNodePtr c = doc->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return c;
  }
  return nullptr;
}

// Puts `child` into `parent` before `before` (at the end when null), taking it out of
// wherever it was; a node of another document goes in as a copy. Answers the node put in.
xmlNodePtr Insert(DocTree& tree, xmlNodePtr parent, xmlNodePtr child, const DocTree* child_tree, xmlNodePtr before) {
  if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE && parent->type != XML_DOCUMENT_FRAG_NODE) {
    DomFail(u"This operation can not be performed with a node of this type");
  }
  if (!Movable(child)) DomFail(u"Insert position node not found or this node type can not be inserted");
  if (before != nullptr && before->parent != parent) DomFail(u"Insert position node must be a child of the node to insert under");
  if (child_tree != &tree) {
    // The deep copy is entered as loose at once, so the tree still frees it if a check below
    // refuses it. The original stays where it was in its own document.
    child = tree.Loose(xmlDocCopyNode(child, tree.doc, 1));
  } else if (IsAncestorOrSelf(child, parent)) {
    DomFail(u"This operation would make a node its own descendant");
  }
  if (child->type == XML_DOCUMENT_FRAG_NODE) {
    // A fragment's children go in, in their order; the fragment is left empty.
    for (xmlNodePtr c = child->children; c != nullptr;) {
      // Read before the call, since Insert rewrites the links of `c`.
      xmlNodePtr next = c->next;
      // The same `before` for each child keeps their order: with a and b going in before x, first
      // a x results and then a b x. With a null `before` each one goes to the end.
      Insert(tree, parent, c, &tree, before);
      c = next;
    }
    return child;
  }
  if (parent->type == XML_DOCUMENT_NODE && child->type == XML_ELEMENT_NODE) {
    xmlNodePtr root = RootElement(reinterpret_cast<xmlDocPtr>(parent));
    // The present root itself is let through, so that it can be moved among the comments around
    // it.
    if (root != nullptr && root != child) DomFail(u"Only one top level element is allowed in an XML document");
  }
  // Without this the child would be unlinked and then linked before itself, which would lose its
  // place among its siblings.
  if (child == before) return child;
  // Only now, after all the checks, does the node leave its old place: a refused insert changes
  // nothing there. Entering it in `loose` does no harm, since it gets a parent again below.
  if (child->parent != nullptr) {
    xmlUnlinkNode(child);
    tree.loose.insert(child);
  }
  child->parent = parent;
  // Four links form the sibling list: the child's own two, the one in each neighbour, and the
  // parent's `children` or `last` when the child becomes the first or the last. Each must be set,
  // as both libxml2 and the sibling members follow them.
  if (before != nullptr) {
    child->next = before;
    child->prev = before->prev;
    if (before->prev != nullptr) {
      before->prev->next = child;
    } else {
      parent->children = child;
    }
    before->prev = child;
  } else {
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last != nullptr) {
      parent->last->next = child;
    } else {
      parent->children = child;
    }
    parent->last = child;
  }
  return child;
}

void Remove(DocTree& tree, xmlNodePtr parent, xmlNodePtr child) {
  // The parent is compared first, so a node that is loose or sits elsewhere is refused and not
  // silently taken out of its place.
  if (child->parent != parent || !Movable(child)) DomFail(u"The node to remove is not a child of this node");
  xmlUnlinkNode(child);
  tree.Loose(child);
}

// A whole document as save writes it: UTF-8 with its declaration.
std::string DocumentBytes(xmlDocPtr doc) {
  xmlChar* memory = nullptr;
  int size = 0;
  // The 0 turns formatting off: added indentation would become text nodes when the file is loaded
  // again. The buffer belongs to the caller, who frees it with xmlFree.
  xmlDocDumpFormatMemoryEnc(doc, &memory, &size, "UTF-8", 0);
  if (memory == nullptr) Raise(failures::kOutOfMemory);
  std::string out(reinterpret_cast<const char*>(memory), static_cast<size_t>(size));
  xmlFree(memory);
  return out;
}

std::string Serialize(xmlDocPtr doc, xmlNodePtr n) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) Raise(failures::kOutOfMemory);
  xmlNodeDump(buffer, doc, n, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  // libxml2 writes an attribute the way it stands inside a tag, with a space before its name;
  // alone it should read name="value".
  if (n->type == XML_ATTRIBUTE_NODE && !out.empty() && out[0] == ' ') out.erase(0, 1);
  return out;
}

Text Xml(const DocTree& tree, xmlNodePtr n) {
  if (n->type == XML_DOCUMENT_FRAG_NODE) {
    std::string out;
    // A fragment has no markup of its own, so its text is that of its children in a row.
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) out += Serialize(tree.doc, c);
    return FromUtf8(out);
  }
  if (n->type != XML_DOCUMENT_NODE) return FromUtf8(Serialize(tree.doc, n));
  // As the classic object writes a document: the declaration when the source had one,
  // and a line break after each top-level node.
  std::string out;
  // No encoding is named, because the result is text and not bytes. A declared source with the
  // single element a comes out as the declaration, a line break, the element and another line
  // break.
  if (tree.declared) out = "<?xml version=\"1.0\"?>\r\n";
  for (xmlNodePtr c = n->children; c != nullptr; c = c->next) out += Serialize(tree.doc, c) + "\r\n";
  return FromUtf8(out);
}

// Visits the tree in document order, a parent before its children, and does not count `n` itself.
// Names are compared with their prefix, and "*" takes every element.
void CollectByTag(xmlNodePtr n, const Text& name, KeyedList<Variant>& out, const Tree& tree) {
  for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (name == u"*" || QualifiedName(c) == name) out.Add(Wrap(tree, c));
    CollectByTag(c, name, out, tree);
  }
}

Ref<NodeList> Children(const Tree& tree, xmlNodePtr n) {
  Ref<NodeList> list = MakeRef<NodeList>();
  for (xmlNodePtr c = n->children; c != nullptr; c = c->next) list->items.Add(Wrap(tree, c));
  return list;
}

Ref<NodeList> Attributes(const Tree& tree, xmlNodePtr n) {
  Ref<NodeList> list = MakeRef<NodeList>();
  if (n->type != XML_ELEMENT_NODE) return list;
  // libxml2 lays out the first fields of an attribute like those of a node, from the type and name
  // through the parent, siblings and namespace. That makes the cast work for all that this code
  // reads of an attribute.
  for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) list->items.Add(Wrap(tree, reinterpret_cast<xmlNodePtr>(a)));
  return list;
}

// SelectionNamespaces: "xmlns:a='uri' xmlns:b=\"uri\"", each prefix with its URI.
std::vector<std::pair<std::string, std::string>> ParseNamespaces(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  // For xmlns:a='u' the word is found at 0 and "=" at 7, so the name is ":a"; the quotes at 8 and
  // 10 enclose "u", and the search goes on at 11.
  while ((at = text.find("xmlns", at)) != std::string::npos) {
    size_t eq = text.find('=', at);
    // A declaration that is cut short ends the reading; the pairs found before it are kept.
    if (eq == std::string::npos) break;
    std::string name = text.substr(at + 5, eq - at - 5);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    size_t open = text.find_first_of("'\"", eq);
    if (open == std::string::npos) break;
    // The closing quote must be of the kind that opened the value, so the other kind may occur
    // inside it.
    size_t close = text.find(text[open], open + 1);
    if (close == std::string::npos) break;
    // A plain xmlns without a prefix is passed over: XPath 1.0 has no default namespace, and an
    // unprefixed name there means no namespace.
    if (name.size() > 1 && name[0] == ':') out.emplace_back(name.substr(1), text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

// One deleter with an overload for each type serves both the context and the result, which are
// then freed on the exceptions below as well.
struct XPathFree {
  void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
  void operator()(xmlXPathObjectPtr o) const { xmlXPathFreeObject(o); }
};

// The document's selection properties, which its nodes' selections use too.
struct Selection {
  Text language = u"XPath";
  std::string namespaces;
};
// Looked up at each selection and not stored in the nodes, so a later setProperty also counts for
// nodes that a page already holds.
const Selection& SelectionOf(const DocTree& tree);

Ref<NodeList> Select(const Tree& tree, xmlNodePtr n, const Text& query) {
  std::unique_ptr<xmlXPathContext, XPathFree> context(xmlXPathNewContext(tree->doc));
  if (!context) Raise(failures::kOutOfMemory);
  // Relative expressions start at this node, while one that begins with "/" starts at the
  // document.
  context->node = n;
  for (const auto& [prefix, uri] : ParseNamespaces(SelectionOf(*tree).namespaces)) {
    xmlXPathRegisterNs(context.get(), Chars(prefix), Chars(uri));
  }
  // Made before the evaluation, so that a syntax error lands here and its message can be shown
  // with the expression.
  ErrorCatch errors;
  std::unique_ptr<xmlXPathObject, XPathFree> result(xmlXPathEvalExpression(Chars(ToUtf8(query)), context.get()));
  if (!result) {
    Raise(kDomFailure, errors.caught ? u"XPath: " + errors.message + u" in " + query : u"XPath: the expression is not valid: " + query);
  }
  // An expression such as count(//a) is valid but gives a number, which cannot be listed.
  if (result->type != XPATH_NODESET) DomFail(u"Expression does not return a DOM node");
  Ref<NodeList> list = MakeRef<NodeList>();
  // libxml2 may leave the set null when nothing matched; the list is then simply empty.
  if (result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr hit = result->nodesetval->nodeTab[i];
      // libxml2 hands these out as another structure cast to a node, and they are freed with the
      // result, so a node object must not be made for them.
      if (hit->type == XML_NAMESPACE_DECL) continue;  // not a node of the tree
      list->items.Add(Wrap(tree, hit));
    }
  }
  return list;
}

// Defined after DomDocument.
NodeAccess& Node(Dispatch* s);

// The node a page passed (and the tree it belongs to, in `owner`).
xmlNodePtr ArgNode(const Variant& v, Tree* owner, bool allow_null = false) {
  Dispatch* d = v.Deref().IsObject() ? v.Deref().dispatch_value() : nullptr;
  if (d == nullptr) {
    // Lets insertBefore take Nothing as its second argument, which means at the end.
    if (allow_null) return nullptr;
    Raise(failures::kObjectRequired);
  }
  // This reference ends with the function, but the node stays valid for the caller, as `owner` now
  // shares the tree.
  Ref<NodeAccess> keep;
  NodeAccess* a = AccessOf(d, &keep);
  if (a == nullptr) Raise(failures::kTypeMismatch);
  *owner = a->tree;
  return a->node;
}

// The members every node has, for a table of class T (a node or a document).
template <class T>
NodeAccess& As(Dispatch* s) {
  // The two classes place their NodeAccess part by themselves, so the cast must go through the
  // object's real class. That is why the member tables are templates and are made once for each
  // class.
  return *static_cast<T*>(s);
}

constexpr ParamInfo kNoneParams[] = {{u"value", V::kVariant}};
constexpr ParamInfo kTextParam[] = {{u"value", V::kString}};
constexpr ParamInfo kObjectParam[] = {{u"node", V::kVariant}};
constexpr ParamInfo kInsertParams[] = {{u"newChild", V::kVariant}, {u"refChild", V::kVariant, false, true}};
constexpr ParamInfo kReplaceParams[] = {{u"newChild", V::kVariant}, {u"oldChild", V::kVariant}};
constexpr ParamInfo kBoolParam[] = {{u"deep", V::kBoolean}};
constexpr ParamInfo kNameValue[] = {{u"name", V::kString}, {u"value", V::kVariant}};
constexpr ParamInfo kIndexParam[] = {{u"index", V::kLong}};

// Serves appendChild, insertBefore and the first half of replaceChild. `before` is a null pointer
// when there was no such argument, and the node then goes to the end.
void AppendTo(Dispatch* s, const Variant& child, Variant* r, const Variant* before) {
  NodeAccess& self = Node(s);
  Tree child_tree, before_tree;
  xmlNodePtr c = ArgNode(child, &child_tree);
  xmlNodePtr b = before != nullptr ? ArgNode(*before, &before_tree, true) : nullptr;
  // Compared here because Insert is given only the node pointer of `before` and not its tree.
  if (b != nullptr && before_tree != self.tree) DomFail(u"Insert position node must be a child of the node to insert under");
  *r = Wrap(self.tree, Insert(*self.tree, self.node, c, child_tree.get(), b));
}

xmlAttrPtr FindAttribute(xmlNodePtr n, const Text& name) {
  if (n->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
    // Looks by the name with its prefix, so "a:b" and "b" are different attributes.
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) return a;
  }
  return nullptr;
}

void SetAttribute(DocTree& tree, xmlNodePtr n, const Text& name, const Text& value) {
  if (n->type != XML_ELEMENT_NODE) DomFail(u"This operation can not be performed with a node of this type");
  if (xmlAttrPtr a = FindAttribute(n, name)) {
    // The attribute node itself stays and only its text changes, so an object that a page took
    // with getAttributeNode goes on showing the current value.
    ReplaceByText(tree, reinterpret_cast<xmlNodePtr>(a), value);
    return;
  }
  // xmlValidateName answers 0 for a valid name; the second argument 0 allows no spaces around it.
  if (xmlValidateName(Chars(ToUtf8(name)), 0) != 0) DomFail(u"This name may not contain the given character");
  // A name with a colon is stored whole and without a namespace, and FindAttribute finds it again
  // under that same name.
  if (xmlNewProp(n, Chars(ToUtf8(name)), Chars(ToUtf8(value))) == nullptr) Raise(failures::kOutOfMemory);
}

// Puts the attribute node `attribute` on element `n`; answers the one of the same name it
// replaces (now loose), or null.
xmlNodePtr SetAttributeNode(DocTree& tree, xmlNodePtr n, xmlNodePtr attribute, const DocTree* attribute_tree) {
  if (n->type != XML_ELEMENT_NODE || attribute->type != XML_ATTRIBUTE_NODE) Raise(failures::kTypeMismatch);
  // Nothing is copied here, unlike in Insert: an attribute of another document is refused.
  if (attribute_tree != &tree) DomFail(u"The attribute belongs to another document");
  if (attribute->parent == n) return nullptr;
  if (attribute->parent != nullptr) DomFail(u"The attribute is in use by another element");
  // The attribute of the same name has to be taken out first: xmlAddChild would free it, though a
  // page may hold it and expects it as the answer.
  xmlNodePtr old = reinterpret_cast<xmlNodePtr>(FindAttribute(n, QualifiedName(attribute)));
  if (old != nullptr) {
    xmlUnlinkNode(old);
    tree.Loose(old);
  }
  // Attributes are not merged as text nodes are, so libxml2's own call can be used to put the node
  // into the property list.
  if (xmlAddChild(n, attribute) == nullptr) Raise(failures::kOutOfMemory);
  return old;
}

template <class T>
constexpr std::array<MemberInfo, 37> NodeMembers() {
  // The array size is part of the type and must grow with each row added. Ids 34 to 36 are left
  // out here because CharacterMembers uses them; ids are shared only by the rows of one property.
  return {{
      {u"nodeName", 1, K::kGet, {}, V::kString, {}, 1, false,
       [](Dispatch* s, Args, Variant* r) { *r = NodeName(As<T>(s).node); }},
      {u"nodeValue", 2, K::kGet, {}, V::kVariant, {}, 2, false,
       [](Dispatch* s, Args, Variant* r) { *r = NodeValue(As<T>(s).node); }},
      {u"nodeValue", 2, K::kLet, kNoneParams, V::kEmpty, {}, 3, false,
       [](Dispatch* s, Args a, Variant*) {
         NodeAccess& n = As<T>(s);
         // Narrower than ReplaceByText, which would accept an element: setting `text` may replace
         // an element's content, setting nodeValue may not.
         if (!IsTextual(n.node) && n.node->type != XML_ATTRIBUTE_NODE) DomFail(u"This operation can not be performed with a node of this type");
         ReplaceByText(*n.tree, n.node, a[0].Deref().ToText());
       }},
      {u"nodeType", 3, K::kGet, {}, V::kLong, {}, 4, false,
       [](Dispatch* s, Args, Variant* r) { *r = DomType(As<T>(s).node); }},
      {u"nodeTypeString", 4, K::kGet, {}, V::kString, {}, 5, false,
       [](Dispatch* s, Args, Variant* r) { *r = TypeString(As<T>(s).node); }},
      {u"parentNode", 5, K::kGet, {}, V::kObject, {}, 6, false,
       [](Dispatch* s, Args, Variant* r) {
         // In the DOM an attribute has no parent, although libxml2 points it at its element.
         NodeAccess& n = As<T>(s);
         *r = Wrap(n.tree, n.node->type == XML_ATTRIBUTE_NODE ? nullptr : n.node->parent);
       }},
      {u"childNodes", 6, K::kGet, {}, V::kObject, {}, 7, false,
       [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Children(As<T>(s).tree, As<T>(s).node)); }},
      {u"firstChild", 7, K::kGet, {}, V::kObject, {}, 8, false,
       [](Dispatch* s, Args, Variant* r) { *r = Wrap(As<T>(s).tree, As<T>(s).node->children); }},
      {u"lastChild", 8, K::kGet, {}, V::kObject, {}, 9, false,
       [](Dispatch* s, Args, Variant* r) { *r = Wrap(As<T>(s).tree, As<T>(s).node->last); }},
      {u"previousSibling", 9, K::kGet, {}, V::kObject, {}, 10, false,
       [](Dispatch* s, Args, Variant* r) {
         // libxml2 chains the attributes of an element through the same links; they are no
         // siblings in the DOM, so an attribute answers Nothing here and for nextSibling.
         NodeAccess& n = As<T>(s);
         *r = Wrap(n.tree, n.node->type == XML_ATTRIBUTE_NODE ? nullptr : n.node->prev);
       }},
      {u"nextSibling", 10, K::kGet, {}, V::kObject, {}, 11, false,
       [](Dispatch* s, Args, Variant* r) {
         NodeAccess& n = As<T>(s);
         *r = Wrap(n.tree, n.node->type == XML_ATTRIBUTE_NODE ? nullptr : n.node->next);
       }},
      {u"attributes", 11, K::kGet, {}, V::kObject, {}, 12, false,
       [](Dispatch* s, Args, Variant* r) {
         // Nodes of other types answer Nothing and not an empty list, so a page can tell the two
         // apart.
         NodeAccess& n = As<T>(s);
         *r = n.node->type == XML_ELEMENT_NODE ? ObjectResult(Attributes(n.tree, n.node)) : Variant(Ref<Dispatch>());
       }},
      {u"ownerDocument", 12, K::kGet, {}, V::kObject, {}, 13, false,
       [](Dispatch* s, Args, Variant* r) {
         // A document has no owner. For the others Wrap finds the document object that now speaks
         // for the tree, or makes one.
         NodeAccess& n = As<T>(s);
         *r = n.node->type == XML_DOCUMENT_NODE ? Variant(Ref<Dispatch>())
                                                : Wrap(n.tree, reinterpret_cast<xmlNodePtr>(n.tree->doc));
       }},
      {u"hasChildNodes", 13, K::kMethod, {}, V::kBoolean, {}, 14, false,
       [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(As<T>(s).node->children != nullptr); }},
      {u"appendChild", 14, K::kMethod, kObjectParam, V::kObject, {}, 15, false,
       [](Dispatch* s, Args a, Variant* r) { AppendTo(s, a[0], r, nullptr); }},
      {u"removeChild", 15, K::kMethod, kObjectParam, V::kObject, {}, 16, false,
       [](Dispatch* s, Args a, Variant* r) {
         NodeAccess& n = As<T>(s);
         Tree owner;
         xmlNodePtr c = ArgNode(a[0], &owner);
         // Remove sees only node pointers, so the tree is compared here first.
         if (owner != n.tree) DomFail(u"The node to remove is not a child of this node");
         Remove(*n.tree, n.node, c);
         *r = a[0].Deref();
       }},
      {u"insertBefore", 16, K::kMethod, kInsertParams, V::kObject, {}, 17, false,
       [](Dispatch* s, Args a, Variant* r) { AppendTo(s, a[0], r, a[1].IsMissing() ? nullptr : &a[1]); }},
      {u"replaceChild", 17, K::kMethod, kReplaceParams, V::kObject, {}, 18, false,
       [](Dispatch* s, Args a, Variant* r) {
         NodeAccess& n = As<T>(s);
         Tree owner;
         xmlNodePtr old = ArgNode(a[1], &owner);
         // Both checks come before the insert, so a wrong old child leaves the tree as it was.
         if (owner != n.tree || old->parent != n.node) DomFail(u"The node to replace is not a child of this node");
         Variant put;
         // The new node goes in just before the old one, which is then taken out: that way it gets
         // the old one's place without its next sibling having to be remembered.
         AppendTo(s, a[0], &put, &a[1]);
         Remove(*n.tree, n.node, old);
         *r = a[1].Deref();
       }},
      {u"cloneNode", 18, K::kMethod, kBoolParam, V::kObject, {}, 19, false,
       [](Dispatch* s, Args a, Variant* r) {
         NodeAccess& n = As<T>(s);
         if (n.node->type == XML_DOCUMENT_NODE) {
           // A copied document gets a tree of its own and shares no nodes with the original. If
           // the copy failed, the DocTree holds null, which xmlFreeDoc accepts.
           Tree copy = std::make_shared<DocTree>(xmlCopyDoc(n.tree->doc, a[0].long_value() != 0 ? 1 : 0));
           if (copy->doc == nullptr) Raise(failures::kOutOfMemory);
           copy->declared = n.tree->declared;
           *r = Wrap(copy, reinterpret_cast<xmlNodePtr>(copy->doc));
           return;
         }
         // An attribute is copied without an element to hang on. For the other types 1 copies the
         // whole subtree, while 2 copies the node with its attributes and namespaces but no
         // children.
         xmlNodePtr c = n.node->type == XML_ATTRIBUTE_NODE
                            ? reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(n.node)))
                            : xmlDocCopyNode(n.node, n.tree->doc, a[0].long_value() != 0 ? 1 : 2);
         *r = Wrap(n.tree, n.tree->Loose(c));
       }},
      {u"text", 19, K::kGet, {}, V::kString, {}, 20, false,
       [](Dispatch* s, Args, Variant* r) { *r = Content(As<T>(s).node); }},
      {u"text", 19, K::kLet, kTextParam, V::kEmpty, {}, 21, false,
       [](Dispatch* s, Args a, Variant*) {
         NodeAccess& n = As<T>(s);
         ReplaceByText(*n.tree, n.node, a[0].text_value());
       }},
      {u"xml", 20, K::kGet, {}, V::kString, {}, 22, false,
       [](Dispatch* s, Args, Variant* r) { *r = Xml(*As<T>(s).tree, As<T>(s).node); }},
      {u"selectSingleNode", 21, K::kMethod, kTextParam, V::kObject, {}, 23, false,
       [](Dispatch* s, Args a, Variant* r) { *r = Select(As<T>(s).tree, As<T>(s).node, a[0].text_value())->Item(0); }},
      {u"selectNodes", 22, K::kMethod, kTextParam, V::kObject, {}, 24, false,
       [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(Select(As<T>(s).tree, As<T>(s).node, a[0].text_value())); }},
      {u"namespaceURI", 23, K::kGet, {}, V::kString, {}, 25, false,
       [](Dispatch* s, Args, Variant* r) {
         xmlNodePtr n = As<T>(s).node;
         // Other node types have no namespace field in that place, so the type is tested before
         // `ns` is read.
         bool named = n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE;
         *r = named && n->ns != nullptr ? TextOf(n->ns->href) : Text();
       }},
      {u"prefix", 24, K::kGet, {}, V::kString, {}, 26, false,
       [](Dispatch* s, Args, Variant* r) {
         xmlNodePtr n = As<T>(s).node;
         bool named = n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE;
         *r = named && n->ns != nullptr ? TextOf(n->ns->prefix) : Text();
       }},
      {u"baseName", 25, K::kGet, {}, V::kString, {}, 27, false,
       [](Dispatch* s, Args, Variant* r) {
         xmlNodePtr n = As<T>(s).node;
         *r = n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE ? TextOf(n->name) : Text();
       }},
      {u"tagName", 26, K::kGet, {}, V::kString, {}, 28, false,
       [](Dispatch* s, Args, Variant* r) { *r = QualifiedName(As<T>(s).node); }},
      {u"getAttribute", 27, K::kMethod, kTextParam, V::kVariant, {}, 29, false,
       [](Dispatch* s, Args a, Variant* r) {
         // A missing attribute answers Null, while one that is present but empty answers an empty
         // text.
         xmlAttrPtr at = FindAttribute(As<T>(s).node, a[0].text_value());
         *r = at != nullptr ? Variant(Content(reinterpret_cast<xmlNodePtr>(at))) : Variant::Null();
       }},
      {u"setAttribute", 28, K::kMethod, kNameValue, V::kEmpty, {}, 30, false,
       [](Dispatch* s, Args a, Variant*) {
         NodeAccess& n = As<T>(s);
         SetAttribute(*n.tree, n.node, a[0].text_value(), a[1].Deref().ToText());
       }},
      {u"removeAttribute", 29, K::kMethod, kTextParam, V::kEmpty, {}, 31, false,
       [](Dispatch* s, Args a, Variant*) {
         NodeAccess& n = As<T>(s);
         // Removing an attribute that is not there does nothing. One that is removed stays
         // allocated as a loose node, for the objects that may still refer to it.
         if (xmlAttrPtr at = FindAttribute(n.node, a[0].text_value())) {
           xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(at));
           n.tree->Loose(reinterpret_cast<xmlNodePtr>(at));
         }
       }},
      {u"getElementsByTagName", 30, K::kMethod, kTextParam, V::kObject, {}, 32, false,
       [](Dispatch* s, Args a, Variant* r) {
         Ref<NodeList> list = MakeRef<NodeList>();
         CollectByTag(As<T>(s).node, a[0].text_value(), list->items, As<T>(s).tree);
         *r = ObjectResult(list);
       }},
      {u"getAttributeNode", 31, K::kMethod, kTextParam, V::kObject, {}, 33, false,
       [](Dispatch* s, Args a, Variant* r) {
         *r = Wrap(As<T>(s).tree, reinterpret_cast<xmlNodePtr>(FindAttribute(As<T>(s).node, a[0].text_value())));
       }},
      {u"name", 32, K::kGet, {}, V::kString, {}, 34, false,
       [](Dispatch* s, Args, Variant* r) { *r = NodeName(As<T>(s).node); }},
      {u"value", 33, K::kGet, {}, V::kVariant, {}, 35, false,
       [](Dispatch* s, Args, Variant* r) { *r = NodeValue(As<T>(s).node); }},
      {u"setAttributeNode", 37, K::kMethod, kObjectParam, V::kObject, {}, 36, false,
       [](Dispatch* s, Args a, Variant* r) {
         NodeAccess& n = As<T>(s);
         Tree owner;
         // `owner` goes along so that an attribute of another document is recognised. The answer
         // is the replaced attribute, or Nothing when there was none.
         xmlNodePtr attribute = ArgNode(a[0], &owner);
         *r = Wrap(n.tree, SetAttributeNode(*n.tree, n.node, attribute, owner.get()));
       }},
      {u"removeAttributeNode", 38, K::kMethod, kObjectParam, V::kObject, {}, 37, false,
       [](Dispatch* s, Args a, Variant* r) {
         NodeAccess& n = As<T>(s);
         Tree owner;
         xmlNodePtr attribute = ArgNode(a[0], &owner);
         // All three must hold: unlinking an attribute of another element or tree would change a
         // node that this call was not made on.
         if (owner != n.tree || attribute->type != XML_ATTRIBUTE_NODE || attribute->parent != n.node) {
           DomFail(u"The attribute is not an attribute of this element");
         }
         xmlUnlinkNode(attribute);
         n.tree->Loose(attribute);
         *r = a[0].Deref();
       }},
  }};
}

// The further members of text-like nodes and attributes.
template <class T>
constexpr std::array<MemberInfo, 5> CharacterMembers() {
  // Kept out of NodeMembers because a document has none of these. The first row is the setter to
  // the `value` getter there and so uses the same id, 33.
  return {{
      {u"value", 33, K::kLet, kNoneParams, V::kEmpty, {}, 1, false,
       [](Dispatch* s, Args a, Variant*) {
         NodeAccess& n = As<T>(s);
         ReplaceByText(*n.tree, n.node, a[0].Deref().ToText());
       }},
      {u"data", 34, K::kGet, {}, V::kString, {}, 2, false,
       [](Dispatch* s, Args, Variant* r) { *r = Content(As<T>(s).node); }},
      {u"data", 34, K::kLet, kTextParam, V::kEmpty, {}, 3, false,
       [](Dispatch* s, Args a, Variant*) {
         NodeAccess& n = As<T>(s);
         // Stricter than `value`, which also sets attributes.
         if (!IsTextual(n.node)) DomFail(u"This operation can not be performed with a node of this type");
         ReplaceByText(*n.tree, n.node, a[0].text_value());
       }},
      {u"length", 35, K::kGet, {}, V::kLong, {}, 4, false,
       [](Dispatch* s, Args, Variant* r) { *r = static_cast<Long>(Content(As<T>(s).node).size()); }},
      {u"target", 36, K::kGet, {}, V::kString, {}, 5, false,
       [](Dispatch* s, Args, Variant* r) { *r = TextOf(As<T>(s).node->name); }},
  }};
}

template <size_t A, size_t B>
constexpr std::array<MemberInfo, A + B> Join(const std::array<MemberInfo, A>& a, const std::array<MemberInfo, B>& b) {
  std::array<MemberInfo, A + B> out{};
  for (size_t i = 0; i < A; ++i) out[i] = a[i];
  for (size_t i = 0; i < B; ++i) out[A + i] = b[i];
  // Each part numbers its slots from 1, so the joined table is numbered anew; the ids stay as they
  // are. Joining 37 and 5 rows gives slots 1 to 42.
  for (size_t i = 0; i < A + B; ++i) out[i].slot = static_cast<uint16_t>(i + 1);
  return out;
}

constexpr auto kNodeMembers = Join(NodeMembers<DomNode>(), CharacterMembers<DomNode>());

const TypeInfo& DomNode::Type() {
  static const TypeInfo info{u"IXMLDOMNode", NodeInterface::kIid, kNodeMembers};
  return info;
}

// The document object: a node whose tree it can replace (load, loadXML), with the
// document's own members.
class DomDocument final : public DispatchImplWith<DomDocument, DocumentInterface, NodeAccess> {
 public:
  static const TypeInfo& Type();

  explicit DomDocument(Tree t, Text language = u"XPath") {
    // Set before Adopt, which makes this object the tree's owner and its selection the one that
    // the nodes use.
    selection.language = std::move(language);
    Adopt(std::move(t));
  }
  ~DomDocument() {
    // The tree may outlive this object through its nodes, and the pointer must not dangle then.
    // The test leaves alone an owner that has meanwhile taken this one's place.
    if (tree->owner == this) tree->owner = nullptr;
  }

  // The old tree is not freed here if nodes of it are still held: it then lives on without an
  // owner, and those nodes stay usable. The old owner mark must go before `tree` is overwritten.
  void Adopt(Tree t) {
    if (tree && tree->owner == this) tree->owner = nullptr;
    tree = std::move(t);
    node = reinterpret_cast<xmlNodePtr>(tree->doc);
    tree->owner = this;
  }

  // Parses `bytes` as the new tree; on failure the document is empty and parseError
  // tells why.
  bool Parse(std::string_view bytes, const Text& url) {
    InitLibxml();
    error = MakeRef<ParseError>();
    error->url = url;
    // Both are read at this moment, so preserveWhiteSpace must be set before loading. No option
    // asks for entity substitution or for loading a DTD, and NONET forbids fetching over the
    // network.
    int options = XML_PARSE_NONET | (preserve_white_space ? 0 : XML_PARSE_NOBLANKS);
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) Raise(failures::kOutOfMemory);
    xmlDocPtr doc = nullptr;
    {
      ErrorCatch errors;
      // No encoding is passed, so libxml2 goes by the byte-order mark or the declaration, and by
      // UTF-8 without either.
      doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
      // Treated as a parse error made here: with the document freed and the error filled in, the
      // block below reports it like any other. The parser itself may have found the text
      // well-formed, which is why `doc` is tested there too.
      if (doc != nullptr && prohibit_dtd && doc->intSubset != nullptr) {
        xmlFreeDoc(doc);
        doc = nullptr;
        errors.caught = true;
        errors.code = XML_ERR_ENTITY_BOUNDARY;
        errors.message = u"DTD is prohibited";
      }
      if (doc == nullptr || !context->wellFormed) {
        // For a mismatched end tag, number 76 in libxml2, the code is 0xC00CE000 + 76 =
        // 0xC00CE04C.
        error->error_code = kParseBase + (errors.caught ? errors.code : 0);
        error->reason = errors.caught ? errors.message : Text(u"The document could not be parsed");
        error->line = errors.line;
        error->line_pos = errors.column;
        error->src_text = LineText(bytes, errors.line);
      }
    }
    // Read before the context is freed in the next line.
    bool ok = doc != nullptr && context->wellFormed;
    xmlFreeParserCtxt(context);
    if (!ok) {
      if (doc != nullptr) xmlFreeDoc(doc);
      // The former content is gone from this object after a failed load too, but nodes that a page
      // took from it stay valid with their own tree.
      Adopt(NewTree());
      return false;
    }
    Tree fresh = std::make_shared<DocTree>(doc);
    std::string_view start = bytes;
    if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
    // Only the start is looked at, after a UTF-8 mark if there is one; Xml uses the answer to
    // decide whether to write a declaration.
    fresh->declared = start.substr(0, 5) == "<?xml";
    Adopt(std::move(fresh));
    url_ = url;
    return true;
  }

  bool LoadXml(const Text& text) {
    // The text is the page's, so its own declaration's encoding no longer applies: the
    // bytes handed over are UTF-8.
    std::string bytes = ToUtf8(text);
    if (bytes.rfind("<?xml", 0) == 0) {
      size_t end = bytes.find("?>");
      size_t enc = bytes.find("encoding", 0);
      // The word must stand before the end of the declaration, so that "encoding" in the content
      // is left alone.
      if (end != std::string::npos && enc != std::string::npos && enc < end) {
        size_t q1 = bytes.find_first_of("'\"", enc);
        size_t q2 = q1 == std::string::npos ? q1 : bytes.find(bytes[q1], q1 + 1);
        // Only the value between its quotes is changed: encoding="gb2312" becomes
        // encoding="UTF-8". Left as it was, the parser would decode the UTF-8 bytes as gb2312.
        if (q2 != std::string::npos && q2 < end) bytes.replace(q1 + 1, q2 - q1 - 1, "UTF-8");
      }
    }
    return Parse(bytes, Text());
  }

  // Bytes and objects are content, and any other value is the place to load from. What cannot be
  // found or parsed answers False with parseError filled in; a wrong object or a forbidden path
  // raises.
  bool Load(const Variant& source) {
    const Variant& v = source.Deref();
    if (v.IsBytes()) return Parse(v.bytes_value().view(), Text());
    if (v.IsObject()) {
      std::string bytes;
      // Another document or node is written out and parsed again, so the two share no nodes
      // afterwards.
      if (!DomDocumentBytes(v.dispatch_value(), &bytes)) Raise(failures::kTypeMismatch);
      return Parse(bytes, Text());
    }
    Text where = v.ToText();
    std::string url = ToUtf8(where);
    std::string bytes;
    if (url.find("://") != std::string::npos && url.rfind("file://", 0) != 0) {
      HttpExchange exchange;
      exchange.url = url;
      HttpAnswer answer;
      try {
        answer = Perform(exchange);
      } catch (const Failure& f) {
        // A failed request is no script error: the page sees False and the reason in parseError.
        return Missing(where, f.Description);
      }
      if (answer.status < 200 || answer.status > 299) {
        return Missing(where, u"The server answered " + FromUtf8(std::to_string(answer.status)));
      }
      return Parse(answer.body, where);
    }
    if (url.rfind("file://", 0) == 0) where = FromUtf8(url.substr(7));
    std::optional<std::string> path = fs::ToPosix(where);
    if (!path) return Missing(where, u"The system cannot locate the object specified");
    *path = OnDisk(*path);
    // Tested after OnDisk, so the path that is judged is the one that is opened.
    if (!MayTouchFile(*path)) Raise(failures::kPermissionDenied);
    std::ifstream in(*path, std::ios::binary);
    // On Linux a stream can open a directory without an error, so the path must also be a regular
    // file.
    if (!in || !fs::Exists(FromUtf8(*path), fs::Kind::kFile)) {
      return Missing(where, u"The system cannot locate the object specified");
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return Missing(where, u"The file could not be read");
    return Parse(bytes, where);
  }

  void Save(const Variant& destination) {
    const Variant& v = destination.Deref();
    // Written out before the destination is looked at, so saving a document to itself works: Parse
    // may replace the tree, as these bytes are a copy.
    std::string bytes = DocumentBytes(tree->doc);
    if (v.IsObject()) {
      Ref<NodeAccess> keep;
      if (Dispatch* d = v.dispatch_value(); d != nullptr && AccessOf(d, &keep) != nullptr) {
        // Any node of the target will do, but there must be a document object to receive the
        // content, since Parse belongs to it and not to the tree.
        if (keep->tree->owner == nullptr) Raise(failures::kTypeMismatch);
        static_cast<DomDocument*>(keep->tree->owner)->Parse(bytes, Text());
        return;
      }
      // Another object that takes bytes, as Response does.
      Variant args[1] = {Variant(ByteString::Copy(bytes))};
      CallMethod(v.dispatch_value(), u"BinaryWrite", args);
      return;
    }
    Text where = v.ToText();
    std::optional<std::string> path = fs::ToPosix(where);
    if (!path) Raise(failures::kPathNotFound);
    *path = OnDisk(*path);
    // As in Load, the path after OnDisk is the one tested and written.
    if (!MayTouchFile(*path)) Raise(failures::kPermissionDenied);
    fs::WriteFile(FromUtf8(*path), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
  }

  void SetProperty(const Text& name, const Variant& value) {
    // Property names are taken in any letter case and kept in lower case, which GetProperty relies
    // on when it searches.
    Text key = Lower(name);
    if (key == u"selectionlanguage") {
      Text language = value.Deref().ToText();
      // Checked in any letter case but stored as the page wrote it, so getProperty gives back the
      // same spelling.
      if (Lower(language) != u"xpath" && Lower(language) != u"xslpattern") Raise(failures::kInvalidCall);
      selection.language = language;
    } else if (key == u"selectionnamespaces") {
      selection.namespaces = ToUtf8(value.Deref().ToText());
    } else if (key == u"prohibitdtd") {
      prohibit_dtd = value.Deref().ToBoolean() != 0;
    } else if (key == u"resolveexternals") {
      resolve_externals = value.Deref().ToBoolean() != 0;
    } else if (key == u"newparser" || key == u"serverhttprequest" || key == u"allowdocumentfunction" ||
               key == u"allowxsltscript" || key == u"maxelementdepth" || key == u"forcedresync" ||
               key == u"maxxmlsize" || key == u"normalizeattributevalues" || key == u"validateonparse") {
      // Accepted so that pages which set them go on running. The values are only kept for
      // GetProperty; Parse does not look at them.
      other[key] = value.Deref();
    } else {
      DomFail(u"Property name is invalid");
    }
  }

  Variant GetProperty(const Text& name) const {
    Text key = Lower(name);
    if (key == u"selectionlanguage") return selection.language;
    if (key == u"selectionnamespaces") return FromUtf8(selection.namespaces);
    if (key == u"prohibitdtd") return Variant::Bool(prohibit_dtd);
    if (key == u"resolveexternals") return Variant::Bool(resolve_externals);
    auto hit = other.find(key);
    if (hit == other.end()) DomFail(u"Property name is invalid");
    return hit->second;
  }

  Selection selection;
  Ref<ParseError> error = MakeRef<ParseError>();
  // A load has finished when it returns, whatever this says, and readyState accordingly answers 4
  // at all times.
  bool async = true;
  // False lets the parser drop text nodes that are only white space, so childNodes then does not
  // show the line breaks between elements.
  bool preserve_white_space = false;
  bool validate_on_parse = true;
  // Kept as the page sets it; external entities are never resolved either way.
  bool resolve_externals = false;
  bool prohibit_dtd = false;
  std::map<Text, Variant> other;
  Text url_;

 private:
  // For failures that come before there is anything to parse. The document is emptied as after a
  // parse error, so no former content is mistaken for the new.
  bool Missing(const Text& where, const Text& why) {
    error = MakeRef<ParseError>();
    error->error_code = kNotFound;
    error->reason = why;
    error->url = where;
    Adopt(NewTree());
    return false;
  }

  static Text LineText(std::string_view bytes, int line) {
    // Lines count from 1; 0 means that the error named none.
    if (line < 1) return Text();
    size_t at = 0;
    for (int i = 1; i < line && at != std::string_view::npos; ++i) {
      at = bytes.find('\n', at);
      if (at != std::string_view::npos) ++at;
    }
    // The text has fewer lines than the error says.
    if (at == std::string_view::npos) return Text();
    size_t end = bytes.find('\n', at);
    std::string_view text = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return FromUtf8(text);
  }
};

NodeAccess& Node(Dispatch* s) {
  Ref<NodeAccess> keep;
  NodeAccess* a = AccessOf(s, &keep);
  return *a;  // `s` is one of this family's objects and keeps itself alive
}

const Selection& SelectionOf(const DocTree& tree) {
  static const Selection plain;
  // A tree whose document object is gone is searched with the defaults: the language XPath and no
  // prefixes. The cast holds because only DomDocument sets the owner.
  return tree.owner != nullptr ? static_cast<const DomDocument*>(tree.owner)->selection : plain;
}

Variant Wrap(const Tree& tree, xmlNodePtr n) {
  if (n == nullptr) return Variant(Ref<Dispatch>());
  if (n->type == XML_DOCUMENT_NODE) {
    // The page gets back its own document object, with its properties and parseError, and not a
    // second one for the same tree.
    if (tree->owner != nullptr) return Variant(Ref<Dispatch>(static_cast<DomDocument*>(tree->owner)));
    // The document object is gone but nodes still hold the tree; the new object becomes its owner
    // in its constructor, so later calls find it for as long as it lives.
    return Variant(Ref<Dispatch>(MakeRef<DomDocument>(tree)));
  }
  return Variant(Ref<Dispatch>(MakeRef<DomNode>(tree, n)));
}

DomDocument* Doc(Dispatch* s) { return static_cast<DomDocument*>(s); }

void ValidName(const Text& name) {
  // Checked before anything is created, as libxml2's constructors take a name as it comes and the
  // result might not parse again.
  if (name.empty() || xmlValidateName(Chars(ToUtf8(name)), 0) != 0) DomFail(u"This name may not contain the given character");
}

constexpr ParamInfo kPiParams[] = {{u"target", V::kString}, {u"data", V::kString}};
constexpr ParamInfo kCreateNodeParams[] = {{u"type", V::kVariant}, {u"name", V::kString}, {u"namespaceURI", V::kString}};
constexpr ParamInfo kSourceParam[] = {{u"source", V::kVariant}};
constexpr ParamInfo kNameParam[] = {{u"name", V::kString}};
constexpr ParamInfo kBooleanParam[] = {{u"value", V::kBoolean}};

// A created node belongs to the document but has no place in it yet. It starts as loose, so it is
// freed with the tree if the page never inserts it.
Variant Create(Dispatch* s, xmlNodePtr made) {
  DomDocument* d = Doc(s);
  return Wrap(d->tree, d->tree->Loose(made));
}

// The ids start at 100 to stay clear of those in NodeMembers, which end at 38. The slots are
// numbered again by Join.
constexpr std::array<MemberInfo, 24> kDocumentOwn = {{
    {u"documentElement", 100, K::kGet, {}, V::kObject, {}, 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = Wrap(Doc(s)->tree, RootElement(Doc(s)->tree->doc)); }},
    {u"documentElement", 100, K::kLet, kObjectParam, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) {
       DomDocument* d = Doc(s);
       Tree owner;
       xmlNodePtr element = ArgNode(a[0], &owner);
       if (element->type != XML_ELEMENT_NODE) Raise(failures::kTypeMismatch);
       xmlNodePtr old = RootElement(d->tree->doc);
       if (old == element) return;
       // The new element takes the old one's place.
       xmlNodePtr next = nullptr;
       if (old != nullptr) {
         // Remembered before the removal, which clears the old root's links.
         next = old->next;
         // The old root must go first, since Insert refuses a second element at the top level.
         Remove(*d->tree, d->node, old);
       }
       Insert(*d->tree, d->node, element, owner.get(), next);
     }},
    {u"createElement", 101, K::kMethod, kNameParam, V::kObject, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) {
       ValidName(a[0].text_value());
       *r = Create(s, xmlNewDocNode(Doc(s)->tree->doc, nullptr, Chars(ToUtf8(a[0].text_value())), nullptr));
     }},
    {u"createTextNode", 102, K::kMethod, kTextParam, V::kObject, {}, 4, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Create(s, xmlNewDocText(Doc(s)->tree->doc, Chars(ToUtf8(a[0].text_value())))); }},
    {u"createAttribute", 103, K::kMethod, kNameParam, V::kObject, {}, 5, false,
     [](Dispatch* s, Args a, Variant* r) {
       ValidName(a[0].text_value());
       *r = Create(s, reinterpret_cast<xmlNodePtr>(xmlNewDocProp(Doc(s)->tree->doc, Chars(ToUtf8(a[0].text_value())), nullptr)));
     }},
    {u"createProcessingInstruction", 104, K::kMethod, kPiParams, V::kObject, {}, 6, false,
     [](Dispatch* s, Args a, Variant* r) {
       ValidName(a[0].text_value());
       *r = Create(s, xmlNewDocPI(Doc(s)->tree->doc, Chars(ToUtf8(a[0].text_value())), Chars(ToUtf8(a[1].text_value()))));
     }},
    {u"createComment", 105, K::kMethod, kTextParam, V::kObject, {}, 7, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Create(s, xmlNewDocComment(Doc(s)->tree->doc, Chars(ToUtf8(a[0].text_value())))); }},
    {u"createCDATASection", 106, K::kMethod, kTextParam, V::kObject, {}, 8, false,
     [](Dispatch* s, Args a, Variant* r) {
       // Named because both its pointer and its length are needed. The length is in UTF-8 bytes,
       // not in characters.
       std::string data = ToUtf8(a[0].text_value());
       *r = Create(s, xmlNewCDataBlock(Doc(s)->tree->doc, Chars(data), static_cast<int>(data.size())));
     }},
    {u"createNode", 107, K::kMethod, kCreateNodeParams, V::kObject, {}, 9, false,
     [](Dispatch* s, Args a, Variant* r) {
       const Variant& type = a[0].Deref();
       Long kind = 0;
       if (type.IsText()) {
         Text t = Lower(type.text_value());
         // The type may be given by name or by DOM number; a name not listed becomes 0 and is
         // refused below.
         kind = t == u"element" ? 1 : t == u"attribute" ? 2 : t == u"text" ? 3 : t == u"comment" ? 8 : 0;
       } else {
         kind = type.ToLong();
       }
       xmlDocPtr doc = Doc(s)->tree->doc;
       const Text& name = a[1].text_value();
       std::string uri = ToUtf8(a[2].text_value());
       // Text and comment nodes have no name of their own, so the name and namespace arguments are
       // not looked at.
       if (kind == 3) {
         *r = Create(s, xmlNewDocText(doc, Chars("")));
         return;
       }
       if (kind == 8) {
         *r = Create(s, xmlNewDocComment(doc, Chars("")));
         return;
       }
       if (kind != 1 && kind != 2) Raise(failures::kInvalidCall);
       ValidName(name);
       std::string qualified = ToUtf8(name), prefix, local = qualified;
       // "p:item" is split into the prefix "p" and the local name "item"; without a colon the
       // whole name is local.
       if (size_t colon = qualified.find(':'); colon != std::string::npos) {
         prefix = qualified.substr(0, colon);
         local = qualified.substr(colon + 1);
       }
       if (kind == 1) {
         // Entered as loose before the namespace is made, so the element is still freed with the
         // tree if that fails.
         xmlNodePtr element = Doc(s)->tree->Loose(xmlNewDocNode(doc, nullptr, Chars(local), nullptr));
         if (!uri.empty()) {
           // The namespace is declared on the element itself, so it is written out with its xmlns
           // wherever the element goes. Without a prefix it becomes the default namespace.
           xmlNsPtr ns = xmlNewNs(element, Chars(uri), prefix.empty() ? nullptr : Chars(prefix));
           if (ns == nullptr) Raise(failures::kOutOfMemory);
           xmlSetNs(element, ns);
         } else if (!prefix.empty()) {
           // Without a URI there is no namespace to hold the prefix, so it stays part of the name.
           xmlNodeSetName(element, Chars(qualified));
         }
         *r = Wrap(Doc(s)->tree, element);
         return;
       }
       *r = Create(s, reinterpret_cast<xmlNodePtr>(xmlNewDocProp(doc, Chars(qualified), nullptr)));
     }},
    {u"loadXML", 108, K::kMethod, kTextParam, V::kBoolean, {}, 10, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant::Bool(Doc(s)->LoadXml(a[0].text_value())); }},
    {u"load", 109, K::kMethod, kSourceParam, V::kBoolean, {}, 11, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant::Bool(Doc(s)->Load(a[0])); }},
    {u"save", 110, K::kMethod, kSourceParam, V::kEmpty, {}, 12, false,
     [](Dispatch* s, Args a, Variant*) { Doc(s)->Save(a[0]); }},
    {u"async", 111, K::kGet, {}, V::kBoolean, {}, 13, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Doc(s)->async); }},
    {u"async", 111, K::kLet, kBooleanParam, V::kEmpty, {}, 14, false,
     [](Dispatch* s, Args a, Variant*) { Doc(s)->async = a[0].long_value() != 0; }},
    {u"parseError", 112, K::kGet, {}, V::kObject, {}, 15, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Doc(s)->error); }},
    {u"setProperty", 113, K::kMethod, kNameValue, V::kEmpty, {}, 16, false,
     [](Dispatch* s, Args a, Variant*) { Doc(s)->SetProperty(a[0].text_value(), a[1]); }},
    {u"getProperty", 114, K::kMethod, kNameParam, V::kVariant, {}, 17, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Doc(s)->GetProperty(a[0].text_value()); }},
    {u"preserveWhiteSpace", 115, K::kGet, {}, V::kBoolean, {}, 18, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Doc(s)->preserve_white_space); }},
    {u"preserveWhiteSpace", 115, K::kLet, kBooleanParam, V::kEmpty, {}, 19, false,
     [](Dispatch* s, Args a, Variant*) { Doc(s)->preserve_white_space = a[0].long_value() != 0; }},
    {u"validateOnParse", 116, K::kGet, {}, V::kBoolean, {}, 20, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Doc(s)->validate_on_parse); }},
    {u"resolveExternals", 117, K::kGet, {}, V::kBoolean, {}, 21, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Doc(s)->resolve_externals); }},
    {u"readyState", 118, K::kGet, {}, V::kLong, {}, 22, false, [](Dispatch*, Args, Variant* r) { *r = Long{4}; }},
    {u"url", 119, K::kGet, {}, V::kString, {}, 23, false, [](Dispatch* s, Args, Variant* r) { *r = Doc(s)->url_; }},
    {u"createDocumentFragment", 120, K::kMethod, {}, V::kObject, {}, 24, false,
     [](Dispatch* s, Args, Variant* r) { *r = Create(s, xmlNewDocFragment(Doc(s)->tree->doc)); }},
}};

constexpr std::array<MemberInfo, 2> kDocumentSettable = {{
    {u"validateOnParse", 116, K::kLet, kBooleanParam, V::kEmpty, {}, 1, false,
     [](Dispatch* s, Args a, Variant*) { Doc(s)->validate_on_parse = a[0].long_value() != 0; }},
    {u"resolveExternals", 117, K::kLet, kBooleanParam, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { Doc(s)->resolve_externals = a[0].long_value() != 0; }},
}};

// 37 shared members, 24 of the document and 2 setters make 63 rows. The inner Join must keep its
// order, because the slots follow from it.
constexpr auto kDocumentMembers = Join(Join(NodeMembers<DomDocument>(), kDocumentOwn), kDocumentSettable);

const TypeInfo& DomDocument::Type() {
  static const TypeInfo info{u"IXMLDOMDocument2", DocumentInterface::kIid, kDocumentMembers};
  return info;
}

NodeList* List(Dispatch* s) { return static_cast<NodeList*>(s); }

// The id kDispIdValue makes `item` the default member, so that list(0) works. The enumerator for
// For Each is given a reference to the list, which keeps the items alive while it runs.
constexpr MemberInfo kListMembers[] = {
    {u"item", kDispIdValue, K::kGet, kIndexParam, V::kObject, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = List(s)->Item(a[0].long_value()); }},
    {u"length", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = List(s)->items.Count(); }},
    {u"nextNode", 2, K::kMethod, {}, V::kObject, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = List(s)->NextNode(); }},
    {u"reset", 3, K::kMethod, {}, V::kEmpty, {}, 4, false, [](Dispatch* s, Args, Variant*) { List(s)->cursor = 0; }},
    {u"getNamedItem", 4, K::kMethod, kTextParam, V::kObject, {}, 5, false,
     [](Dispatch* s, Args a, Variant* r) { *r = List(s)->NamedItem(a[0].text_value()); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 6, true,
     [](Dispatch* s, Args, Variant* r) {
       *r = Variant::FromUnknown(Ref<Unknown>(List(s)->items.Enumerate(Ref<Unknown>(s))));
     }},
};

const TypeInfo& NodeList::Type() {
  static const TypeInfo info{u"IXMLDOMNodeList", NodeListInterface::kIid, kListMembers};
  return info;
}

ParseError* Err(Dispatch* s) { return static_cast<ParseError*>(s); }

constexpr MemberInfo kParseErrorMembers[] = {
    {u"errorCode", kDispIdValue, K::kGet, {}, V::kLong, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = Err(s)->error_code; }},
    {u"reason", 1, K::kGet, {}, V::kString, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = Err(s)->reason; }},
    {u"line", 2, K::kGet, {}, V::kLong, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = Err(s)->line; }},
    {u"linepos", 3, K::kGet, {}, V::kLong, {}, 4, false, [](Dispatch* s, Args, Variant* r) { *r = Err(s)->line_pos; }},
    {u"srcText", 4, K::kGet, {}, V::kString, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = Err(s)->src_text; }},
    {u"url", 5, K::kGet, {}, V::kString, {}, 6, false, [](Dispatch* s, Args, Variant* r) { *r = Err(s)->url; }},
    {u"filepos", 6, K::kGet, {}, V::kLong, {}, 7, false, [](Dispatch* s, Args, Variant* r) { *r = Err(s)->file_pos; }},
};

const TypeInfo& ParseError::Type() {
  static const TypeInfo info{u"IXMLDOMParseError", ParseErrorInterface::kIid, kParseErrorMembers};
  return info;
}

// The two makers differ only in the selection language that getProperty first reports.
Ref<Dispatch> MakeXslPatternDocument() { return Ref<Dispatch>(MakeRef<DomDocument>(NewTree(), u"XSLPattern")); }
Ref<Dispatch> MakeXPathDocument() { return Ref<Dispatch>(MakeRef<DomDocument>(NewTree(), u"XPath")); }

constexpr BuiltinClass kClasses[] = {
    {u"MSXML2.DOMDocument", &MakeXslPatternDocument},
    {u"MSXML2.DOMDocument.3.0", &MakeXslPatternDocument},
    {u"MSXML2.DOMDocument.6.0", &MakeXPathDocument},
    {u"MSXML2.FreeThreadedDOMDocument", &MakeXslPatternDocument},
    {u"MSXML2.FreeThreadedDOMDocument.6.0", &MakeXPathDocument},
    {u"Microsoft.XMLDOM", &MakeXslPatternDocument},
    {u"MSXML.DOMDocument", &MakeXslPatternDocument},
};

}  // namespace

std::span<const BuiltinClass> XmlClasses() { return kClasses; }

Ref<Dispatch> DomDocumentFromBytes(std::string_view bytes) {
  Ref<DomDocument> doc = MakeRef<DomDocument>(NewTree());
  // The result is not passed on: after a failure the caller gets an empty document, and its
  // parseError tells why.
  doc->Parse(bytes, Text());
  return Ref<Dispatch>(doc);
}

// False means that the object is null or no DOM object, and `bytes` is then left as it was. A
// document comes with its declaration in UTF-8, any other node as its bare markup.
bool DomDocumentBytes(Dispatch* object, std::string* bytes) {
  if (object == nullptr) return false;
  Ref<NodeAccess> keep;
  NodeAccess* a = AccessOf(object, &keep);
  if (a == nullptr) return false;
  *bytes = a->node->type == XML_DOCUMENT_NODE ? DocumentBytes(a->tree->doc) : Serialize(a->tree->doc, a->node);
  return true;
}

}  // namespace dorvak::runtime
