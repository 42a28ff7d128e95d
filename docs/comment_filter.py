#!/usr/bin/env python3
"""Doxygen input filter for the library's headers.

The headers document their declarations in plain // comments: a file opens
with a comment on the model it holds, a declaration is preceded by a comment
block, and a member may carry a short comment at the end of its line. This
filter turns them into Doxygen's forms without changing the headers:

  - the opening comment becomes the file's documentation (\\file);
  - a comment block before a declaration becomes ///;
  - a comment after code on the same line becomes ///<, except after a
    closing brace or a preprocessor line (namespace ends, include guards)
    and a linter's NOLINT.

Comment text is prose, not markup: characters that Doxygen would read as
commands, links or HTML (\\ @ < > & ::) are escaped outside `code spans`.
Comments inside function bodies are left as they are.

  comment_filter.py HEADER   (prints the filtered header)
"""

import re
import sys

ESCAPES = {"\\": "\\\\", "@": "\\@", "<": "\\<", ">": "\\>", "&": "\\&"}


def prose(text):
    # Doxygen would read a "::" that follows text as a request for a link.
    return "".join(ESCAPES.get(c, c) for c in text).replace("::", "\\::")


def escape(text):
    if text.count("`") % 2 == 1:  # no code spans to keep
        return prose(text)
    out = []
    for i, part in enumerate(text.split("`")):
        if i % 2 == 1:
            out.append("`" + part + "`")
        else:
            out.append(prose(part))
    return "".join(out)


def code_and_comment(line):
    """Splits a line at a // that is not inside a string or character literal."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif line.startswith("//", i):
            return line[:i], line[i + 2:]
        i += 1
    return line, None


SCOPE = re.compile(r"\b(namespace|class|struct|enum|union)\b|extern \"C\"")


def filter_header(lines):
    out = []
    body_depth = 0  # braces open inside function bodies and initialisers
    scopes = []  # for each open brace: True when it opens a body
    seen_code = False
    statement = ""  # the code since the last brace or semicolon
    for raw in lines:
        line = raw.rstrip("\n")
        code, comment = code_and_comment(line)
        stripped = code.strip()

        if comment is not None and comment.startswith(("/", "!")):
            out.append(line)  # already a Doxygen comment
            continue

        if comment is not None and not stripped:
            if body_depth > 0:
                out.append(line)
            else:
                if not seen_code and not out:
                    out.append("/// \\file")
                out.append(code + "///" + escape(comment))
            continue

        if stripped:
            seen_code = True
        if stripped.startswith("#"):
            code = ""  # a preprocessor line opens and closes nothing
        for c in code:
            if c == "{":
                # A brace opens a body unless the statement it ends declares
                # a namespace, class, struct, enum or union.
                body = body_depth > 0 or not SCOPE.search(statement)
                scopes.append(body)
                if body:
                    body_depth += 1
            elif c == "}" and scopes:
                if scopes.pop():
                    body_depth -= 1
            if c in "{};":
                statement = ""
            else:
                statement += c
        statement += " "

        if comment is not None and body_depth == 0 and not (
            stripped.startswith("#")
            or stripped.startswith("}")
            or comment.lstrip().startswith("NOLINT")
        ):
            out.append(code + "///< " + escape(comment.lstrip()))
        else:
            out.append(line)
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.readlines()
    sys.stdout.write("\n".join(filter_header(lines)) + "\n")


if __name__ == "__main__":
    main()
