// The command-line tokeniser of the entry point and the text console.
// Works in place on the caller's text; any thread.
#pragma once

namespace marovane {

// Splits line in place into at most max_words words: blanks, tabs and line
// ends before a word are skipped; a word in double quotes runs to the next
// double quote (or the end); any other word runs to the next blank. words
// point into the changed line. Returns the word count.
int SplitCommandLine(char* line, char** words, int max_words);

}  // namespace marovane
