// A light, read-only element tree of an XML document: tag, attributes in
// document order and child nodes (text nodes have an empty tag). The index
// reader works on it, so bytes from a file or the network and a DOM document
// handed in by a caller are read by the same code. Plain values; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringRef>

#include <vector>

class QDomElement;

struct XmlElement {
  struct Attribute {
    QString name;  // shared between elements: names are interned
    int offset;    // into values
    int length;
  };

  QString tag;  // empty for a text node, whose text is its only value
  // All values of the element in one string: one allocation per element,
  // which keeps a 50,000-shot index fast to build and to free.
  QString values;
  std::vector<Attribute> attributes;
  std::vector<XmlElement> children;

  bool isText() const { return tag.isEmpty(); }
  const Attribute* find(QLatin1String name) const {
    for (const Attribute& a : attributes)
      if (a.name == name) return &a;
    return nullptr;
  }
  bool has(QLatin1String name) const { return find(name) != nullptr; }
  // Valid while the element lives; empty when the attribute is missing.
  QStringRef ref(QLatin1String name) const {
    const Attribute* a = find(name);
    return a ? QStringRef(&values, a->offset, a->length) : QStringRef();
  }
  QString value(QLatin1String name) const { return ref(name).toString(); }
  void append(const QString& name, QStringRef value) {
    attributes.push_back({name, values.size(), value.size()});
    values.append(value);
  }
};

// Deeper documents are refused: the .kvx format nests four levels, and the
// tree must stay shallow enough to build and free without deep recursion.
constexpr int kMaxXmlDepth = 256;

// Parses the bytes (encoding as the declaration says, UTF-8 without one;
// white-space-only text dropped; comments skipped). False when they are no
// well-formed XML document.
bool parseXmlElementTree(const QByteArray& bytes, XmlElement* root);
// The same with QXmlStreamReader alone: what parseXmlElementTree falls back
// to when its fast path is not sure.
bool parseXmlElementTreeWithStreamReader(const QByteArray& bytes, XmlElement* root);
// The same tree for an element of a DOM document.
XmlElement xmlElementTreeFromDom(const QDomElement& element);
