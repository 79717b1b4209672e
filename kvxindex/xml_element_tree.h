// A light, read-only element tree of an XML document: tag, attributes in
// document order and child nodes (text nodes have an empty tag). The index
// reader works on it, so bytes from a file or the network and a DOM document
// handed in by a caller are read by the same code. Plain values; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringRef>
#include <QVector>

#include <vector>

class QDomElement;

struct XmlAttribute {
  QString name;
  QString value;
};

struct XmlElement {
  QString tag;
  QVector<XmlAttribute> attributes;
  std::vector<XmlElement> children;

  bool isText() const { return tag.isEmpty(); }
  const XmlAttribute* find(QLatin1String name) const {
    for (const XmlAttribute& a : attributes)
      if (a.name == name) return &a;
    return nullptr;
  }
  bool has(QLatin1String name) const { return find(name) != nullptr; }
  // Empty text when the attribute is missing.
  QString value(QLatin1String name) const {
    const XmlAttribute* a = find(name);
    return a ? a->value : QString();
  }
};

// Deeper documents are refused: the .kvx format nests four levels, and the
// tree must stay shallow enough to build and free without deep recursion.
constexpr int kMaxXmlDepth = 256;

// Parses the bytes (encoding as the declaration says, UTF-8 without one;
// white-space-only text dropped; comments skipped). False when they are no
// well-formed XML document.
bool parseXmlElementTree(const QByteArray& bytes, XmlElement* root);
// The same tree for an element of a DOM document.
XmlElement xmlElementTreeFromDom(const QDomElement& element);
