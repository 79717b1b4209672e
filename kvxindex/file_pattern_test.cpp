/*
 * Runs expandFilePattern on a small temporary tree and compares the resulting lists, order
 * included. The tree mixes upper and lower case, a folder named like a picture and a link back to
 * the root, so that each of these rules decides some result.
 */
#include "kvxindex/file_pattern.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

std::vector<std::string> expanded(const std::string& pattern) {
  std::vector<std::string> found;
  expandFilePattern(pattern, [&](const std::string& path) { found.push_back(path); });
  return found;
}

TEST(FilePattern, ExpandsWildcardsFolderByFolder) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // x.jpg is a folder: patterns ending in *.jpg must leave it out.
  for (const char* folder : {"sub/deeper", "sub2", "x.jpg"}) QDir(root).mkpath(QLatin1String(folder));
  // B.JPG matches *.jpg in spite of its case and comes before a.jpg, since capitals sort first in
  // byte order.
  for (const char* file : {"a.jpg", "B.JPG", "c.txt", "sub/d.jpg", "sub/deeper/e.jpg", "sub2/f.jpg", "sub2/g.png"}) {
    QFile f(QDir(root).filePath(QLatin1String(file)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A link back up the tree: "**" must not follow it.
  ASSERT_TRUE(QFile::link(root, QDir(root).filePath(QStringLiteral("sub2/up"))));
  const std::string r = root.toStdString();

  struct Case {
    std::string pattern;
    std::vector<std::string> files;
  } cases[] = {
      {r + "/*.jpg", {r + "/B.JPG", r + "/a.jpg"}},  // files only, byte order, any case
      {r + "/?.txt", {r + "/c.txt"}},
      {r + "/s*/*.jpg", {r + "/sub/d.jpg", r + "/sub2/f.jpg"}},
      {r + "/**/*.jpg", {r + "/B.JPG", r + "/a.jpg", r + "/sub/d.jpg", r + "/sub/deeper/e.jpg", r + "/sub2/f.jpg"}},
      {r + "/sub/**", {r + "/sub/d.jpg", r + "/sub/deeper/e.jpg"}},
      {r + "/**/e.jpg", {r + "/sub/deeper/e.jpg"}},
      {r + "/none/*.jpg", {}},
      {r + "/missing.jpg", {r + "/missing.jpg"}},  // no wildcard: passed on unchecked
      {"no/such/file", {"no/such/file"}},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded(c.pattern), c.files) << c.pattern;

  // Relative patterns start in the working directory.
  const QString before = QDir::currentPath();
  // The working directory belongs to the whole process, so it is put back at the end. Paths found
  // from a relative pattern stay relative, without "./" in front.
  ASSERT_TRUE(QDir::setCurrent(root));
  EXPECT_EQ(expanded("sub/*.jpg"), std::vector<std::string>{"sub/d.jpg"});
  EXPECT_EQ(expanded("*.txt"), std::vector<std::string>{"c.txt"});
  QDir::setCurrent(before);
}

}  // namespace
