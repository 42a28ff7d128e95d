#!/usr/bin/env python3
"""Tests of the Doxygen input filter: each case is a header fragment and the
lines the filter must give for it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from comment_filter import filter_header  # noqa: E402

CASES = [
    (
        "opening comment documents the file",
        ["// Widgets: what they hold.", "#ifndef W_H_", "#define W_H_"],
        ["/// \\file", "/// Widgets: what they hold.", "#ifndef W_H_",
         "#define W_H_"],
    ),
    (
        "comment block before a declaration",
        ["int x;", "", "// The size,", "// in units.", "int Size();"],
        ["int x;", "", "/// The size,", "/// in units.", "int Size();"],
    ),
    (
        "trailing member comment; namespace end and include guard left alone",
        ["namespace a {", "enum E {", "  kOne,  // the first", "};",
         "}  // namespace a", "#endif  // W_H_"],
        ["namespace a {", "enum E {", "  kOne,  ///< the first", "};",
         "}  // namespace a", "#endif  // W_H_"],
    ),
    (
        "comments inside a function body are not documentation",
        ["int x;", "inline int F() {", "  // step one", "  return 1;  // one",
         "}", "// After.", "int G();"],
        ["int x;", "inline int F() {", "  // step one", "  return 1;  // one",
         "}", "/// After.", "int G();"],
    ),
    (
        "a class whose base list spans lines is a scope, not a body",
        ["int x;", "class D", "    : public B,", "      public C<D> {",
         " public:", "  // Member.", "  void M();", "};"],
        ["int x;", "class D", "    : public B,", "      public C<D> {",
         " public:", "  /// Member.", "  void M();", "};"],
    ),
    (
        "prose is escaped, code spans are kept",
        ["int x;", "// Kept as <file>.bad in Software\\Key, @home & A::B;",
         "// see `a<b> && c::d`.", "int y;"],
        ["int x;",
         "/// Kept as \\<file\\>.bad in Software\\\\Key, \\@home \\& A\\::B;",
         "/// see `a<b> && c::d`.", "int y;"],
    ),
    (
        "NOLINT, existing Doxygen comments and // inside strings stay",
        ["int x;", "  V(bool v);  // NOLINT(runtime/explicit)",
         "/// Already documented.", 'const char* u = "http://a";'],
        ["int x;", "  V(bool v);  // NOLINT(runtime/explicit)",
         "/// Already documented.", 'const char* u = "http://a";'],
    ),
]


class CommentFilterTest(unittest.TestCase):
    def test_cases(self):
        for name, header, expected in CASES:
            with self.subTest(name):
                lines = [line + "\n" for line in header]
                self.assertEqual(filter_header(lines), expected)


if __name__ == "__main__":
    unittest.main()
