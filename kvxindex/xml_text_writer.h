// A small XML writer that builds the whole UTF-8 document in memory, laid
// out as the index format wants it: one element a line, two blanks of
// indent per level, childless elements closed with "/>". It is several
// times faster than QXmlStreamWriter on large indexes. One per document;
// the calling thread only.
#pragma once

#include <QString>

#include <string>
#include <vector>

class XmlTextWriter {
 public:
  XmlTextWriter();

  void startElement(const char* tag);
  void attribute(const char* name, const QString& value);
  // An ASCII value that needs no escaping (numbers, fixed words).
  void asciiAttribute(const char* name, const std::string& value);
  void endElement();
  // Closes what is open and returns the document.
  const std::string& finish();

 private:
  void closeStartTag();
  void newLine();

  std::string out_;
  std::vector<const char*> open_;
  bool startTagOpen_ = false;
};
