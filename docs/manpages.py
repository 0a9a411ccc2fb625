#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Section-3 man pages from Doxygen's XML of include/ririzodizi.h.

    manpages.py XML_DIR OUT_DIR VERSION [EXAMPLES_DIR]

Writes into OUT_DIR/man3:
  NAME.3               a page per documented function or variable: NAME (the
                       comment's first sentence), SYNOPSIS, DESCRIPTION,
                       RETURN VALUE (@return), ERRORS (@retval, @par Errors),
                       NOTES (@note, the family's @par Threads and Signals,
                       the header's @par Signals),
                       SEE ALSO (the names its text mentions, the records its
                       declarations use, the family). Names documented by one
                       comment share the page of the first: the others are
                       ".so" links to it.
  ririzodizi_FAMILY.3  a page per family (Doxygen group): its overview and
                       sections ("### Title"), functions, records, callback
                       types and constants; NOTES; EXAMPLES (@par Example,
                       whose code also goes to EXAMPLES_DIR/ririzodizi_FAMILY.c
                       for CI to build and run).
  ririzodizi_RECORD.3  a page per record, prefixed so that a record's generic
                       name cannot collide with another package's page.
  ririzodizi.3         the header's introduction, the version, the families
                       (ririzodizi.h.3 links to it).

The header is the only source. A name without documentation, a function that
returns a value without @return, a first sentence that is not a whole one or
a family without an example is an error: the pages are written, and the exit
status is 1.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

LINK_LINE = ("Link with \\fI\\-lririzodizi\\fP (pkg\\-config \\fBririzodizi\\fP, "
             "CMake \\fBririzodizi::ririzodizi\\fP).")
NO_ERRORS = ("The return value is the only report of a failure; errno is not "
             "part of the contract.")
SYNOPSIS_WIDTH = 72  # characters of a declaration line, inside the indentation
NOTE_SECTIONS = ("Threads", "Signals")  # a family's @par shown on all its pages

errors = []


def fail(message):
    errors.append(message)


# ---------------------------------------------------------------------------
# Doxygen's description markup as blocks of roff text
# ---------------------------------------------------------------------------

def escape(text):
    """Plain text as roff text: backslashes and minus signs escaped."""
    if any(ord(c) > 126 for c in text):
        fail("non-ASCII text in the header: %r" % text)
    return text.replace("\\", "\\e").replace("-", "\\-")


def guard_lines(text):
    """Lines that would start with a control character start with \\& instead."""
    return "\n".join("\\&" + line if line[:1] in (".", "'") else line
                     for line in text.split("\n"))


def flat(elem):
    """An element's text with its white space runs made single spaces."""
    return " ".join("".join(elem.itertext()).split()) if elem is not None else ""


class Names(set):
    """The names that have pages; collects those a text mentions."""

    def __init__(self, pages):
        super().__init__(pages)
        self.mentioned = set()


class Blocks:
    """A description as a list of blocks:
    ("p", roff text)                      a paragraph
    ("list", [Blocks], ordered)           a bulleted or numbered list
    ("code", text)                        preformatted text
    ("table", [[roff cell]])              a table, the first row its heading
    ("sect", kind, title, Blocks)         @par (kind "par"), "### Title"
                                          (kind "par"), @return, @note, ...
    ("params", kind, [([name], Blocks)])  @retval (kind "retval")
    """

    def __init__(self):
        self.items = []
        self.inline = []

    def text(self, s):
        self.inline.append(s)

    def flush(self):
        text = re.sub(r"[ \t\n]+", " ", "".join(self.inline)).strip()
        text = re.sub(r" ?\x00 ?", "\n.br\n", text)
        if text:
            self.items.append(("p", text))
        self.inline = []

    def block(self, item):
        self.flush()
        self.items.append(item)


def describe(elem, names, skip=()):
    """The blocks of a description element (briefdescription, para, ...).
    The names with pages that its text mentions go to names.mentioned
    (Doxygen links a function's name only when "()" follows it)."""
    out = Blocks()
    if elem is not None:
        names.mentioned |= names & set(re.findall(r"\w+", "".join(elem.itertext())))
        if elem.text and elem.text.strip():
            out.text(escape(elem.text))
        for child in elem:
            if child.tag not in skip:
                markup(child, out, names)
            if child.tail and child.tail.strip():
                out.text(escape(child.tail))
    out.flush()
    return out


def content(elem, out, names):
    if elem.text:
        out.text(escape(elem.text))
    for child in elem:
        markup(child, out, names)
        if child.tail:
            out.text(escape(child.tail))


def markup(elem, out, names):
    """Adds one element of a description to out."""
    tag = elem.tag
    if tag in ("computeroutput", "bold", "emphasis"):
        font = "\\fI" if tag == "emphasis" else "\\fB"
        out.text(font)
        content(elem, out, names)
        out.text("\\fP")
    elif tag == "linebreak":
        out.text("\x00")
    elif tag in ("itemizedlist", "orderedlist"):
        out.block(("list", [describe(li, names) for li in elem.findall("listitem")],
                   tag == "orderedlist"))
    elif tag == "programlisting":
        out.block(("code", "\n".join("".join(code_text(line)) for line in elem.findall("codeline"))))
    elif tag in ("verbatim", "preformatted"):
        out.block(("code", "".join(elem.itertext()).strip("\n")))
    elif tag == "table":
        out.block(("table", [[" ".join(t for k, t, *_ in describe(entry, names).items if k == "p")
                              for entry in row.findall("entry")] for row in elem.findall("row")]))
    elif tag == "simplesect":
        out.block(("sect", elem.get("kind"), elem.findtext("title") or "",
                   describe(elem, names, skip=("title",))))
    elif tag in ("sect1", "sect2", "sect3", "sect4"):
        # A markdown heading ("### Title") and the text up to the next one.
        out.block(("sect", "par", elem.findtext("title") or "",
                   describe(elem, names, skip=("title",))))
    elif tag == "parameterlist":
        out.block(("params", elem.get("kind"),
                   [([flat(n) for n in item.iter("parametername")],
                     describe(item.find("parameterdescription"), names))
                    for item in elem.findall("parameteritem")]))
    elif tag == "para":
        content(elem, out, names)
        out.flush()
    elif tag == "sp":
        out.text(" ")
    else:  # ulink and the rest: their text
        content(elem, out, names)


def code_text(elem):
    """The characters of a code line, sp elements as spaces."""
    parts = [elem.text or ""]
    for child in elem:
        parts.extend([" "] if child.tag == "sp" else code_text(child))
        parts.append(child.tail or "")
    return parts


def split_sections(items):
    """The blocks of a description without its tagged sections, and those
    sections: "return", "note", "retval", "par:TITLE" -> list of contents."""
    rest, sections = [], {}
    for item in items:
        if item[0] == "sect":
            _, kind, title, sub = item
            sections.setdefault("par:" + title if kind == "par" else kind, []).append(sub)
        elif item[0] == "params" and item[1] == "retval":
            sections.setdefault("retval", []).append(item[2])
        else:
            rest.append(item)
    return rest, sections


def joined(brief, rest):
    """The first sentence and the text after it as one paragraph."""
    if brief and rest and brief[-1][0] == "p" and rest[0][0] == "p":
        return brief[:-1] + [("p", brief[-1][1] + " " + rest[0][1])] + rest[1:]
    return brief + rest


def labelled(label, blocks):
    """The blocks with "Label: " before their first paragraph."""
    items = list(blocks.items)
    if items and items[0][0] == "p":
        text = items[0][1]
        items[0] = ("p", "\\fI%s:\\fP %s" % (label, text[:1].lower() + text[1:]))
    return items


def name_line(name, brief):
    """The NAME line's description: the comment's first sentence (Doxygen's
    brief), up to its first colon outside parentheses, or up to its first
    parenthesis when still long."""
    text = " ".join(t for k, t, *_ in brief.items if k == "p").strip()
    plain = re.sub(r"\\f[BIP]", "", text)
    if not text:
        fail("%s has no first sentence" % name)
    elif plain.count("(") != plain.count(")") or plain.count('"') % 2 or not plain.endswith("."):
        fail("the first sentence of %s is not a whole sentence (Doxygen ends it at the "
             "first period and space): %s" % (name, plain))
    text = text.rstrip(".")
    depth = 0
    for i, c in enumerate(text):
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth == 0 and i >= 15 and text.startswith(": ", i):
            text = text[:i]
            break
    if len(text) > 80 and " (" in text:
        text = text[:text.index(" (")]
    return text


# ---------------------------------------------------------------------------
# Roff output
# ---------------------------------------------------------------------------

def roff(items):
    """Roff lines for blocks; paragraphs after the first get .PP."""
    lines = []
    for number, item in enumerate(items):
        kind = item[0]
        if kind == "p":
            lines += ([".PP"] if number else []) + [guard_lines(item[1])]
        elif kind == "list":
            for position, sub in enumerate(item[1], 1):
                lines.append(".IP %s 4" % ("%d." % position if item[2] else "\\(bu"))
                lines += roff(sub.items)
        elif kind == "code":
            lines += [".PP", ".in +4n", ".EX"]
            lines += [guard_lines(escape(line)) for line in item[1].split("\n")]
            lines += [".EE", ".in"]
        elif kind == "table":
            lines += roff_table(item[1])
        elif kind == "sect":
            lines += [".PP", "\\fB%s\\fP" % (item[2] or item[1].capitalize()), ".br"]
            lines += roff(item[3].items)
        elif kind == "params":
            lines += roff_tagged(item[2])
    return lines


def roff_tagged(params):
    lines = []
    for pnames, sub in params:
        lines += [".TP", "\\fB%s\\fP" % ", ".join(escape(n) for n in pnames)] + roff(sub.items)
    return lines


def roff_table(rows):
    """A tbl table with a box around each cell. Every cell is a text block,
    so that long cells wrap; a column other than the last is as wide as its
    longest cell, up to 32 characters; the last takes the rest of the line."""
    columns = max(len(r) for r in rows)
    widths = [max(len(re.sub(r"\\f[BIP]|\\", "", r[c])) if c < len(r) else 0 for r in rows)
              for c in range(columns)]
    spec = ["lw(%dn)" % min(max(w, 4), 32) for w in widths[:-1]] + ["lx"]
    lines = [".TS", "allbox tab(@);", " ".join(["lb"] * (columns - 1) + ["lbx"]), " ".join(spec) + "."]
    for r in rows:
        cells = list(r) + [""] * (columns - len(r))
        lines.append("@".join("T{\n%s\nT}" % guard_lines(c) for c in cells))
    return lines + [".TE", ".sp"]


def quote(text):
    return '"%s"' % text.replace('"', "\\(dq")


def see_also(pages, own):
    pages = sorted(set(pages) - set(own))
    return [",\n".join("\\fB%s\\fP(3)" % escape(p) for p in pages)] if pages else []


def write_page(directory, name, sections):
    lines = []
    if any(".TS" in body for _, body in sections):
        lines.append("'\\\" t")  # man runs tbl over the page
    lines.append(".\\\" Made by docs/manpages.py from include/ririzodizi.h; edit the header.")
    lines.append('.TH %s 3 "" %s "ririzodizi manual"' % (quote(name), quote("ririzodizi " + VERSION)))
    # Names and code are not hyphenated, and ragged lines read better than
    # stretched ones around long names.
    lines += [".nh", ".ad l"]
    for heading, body in sections:
        if body:
            lines += [".SH " + heading] + body
    with open(os.path.join(directory, name + ".3"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_link(directory, name, target):
    with open(os.path.join(directory, name + ".3"), "w") as f:
        f.write(".so man3/%s.3\n" % target)


# ---------------------------------------------------------------------------
# The model: families of entries (one comment, one or more names), records
# ---------------------------------------------------------------------------

class Member:
    def __init__(self, elem):
        self.elem = elem
        self.kind = elem.get("kind")
        self.name = elem.findtext("name")
        self.type = flat(elem.find("type"))
        self.args = elem.findtext("argsstring") or ""
        self.params = [(flat(p.find("type")), p.findtext("declname") or "")
                       for p in elem.findall("param")]
        self.line = int(elem.find("location").get("line"))
        self.brief = elem.find("briefdescription")
        self.detail = elem.find("detaileddescription")
        self.initializer = flat(elem.find("initializer"))

    def documented(self):
        return any(t.strip() for e in (self.brief, self.detail) for t in e.itertext())

    def comment(self):
        return "".join(ET.tostring(e, encoding="unicode") for e in (self.brief, self.detail))

    def uses(self, record):
        return record in re.split(r"[^A-Za-z0-9_]+", self.type + " " + self.args)

    def synopsis(self):
        """The declaration: the name bold, the parameter names italic, broken
        after commas to fit."""
        space = "" if self.type.endswith("*") else " "
        if self.kind == "variable":
            return ["extern %s%s\\fB%s\\fP;" % (escape(self.type), space, escape(self.name))]
        plain = "%s%s%s(" % (self.type, space, self.name)
        text = "%s%s\\fB%s\\fP(" % (escape(self.type), space, escape(self.name))
        indent = " " * (len(plain) if len(plain) <= 40 else 8)
        lines = []
        params = self.params or [("void", "")]
        for i, (ptype, pname) in enumerate(params):
            end = "," if i < len(params) - 1 else ");"
            pspace = "" if ptype.endswith("*") or not pname else " "
            piece_plain = ptype + pspace + pname + end
            piece = escape(ptype) + pspace + ("\\fI%s\\fP" % escape(pname) if pname else "") + end
            if not plain.endswith("("):
                if len(plain) + 1 + len(piece_plain) > SYNOPSIS_WIDTH:
                    lines.append(text)
                    plain, text = indent, indent
                else:
                    plain, text = plain + " ", text + " "
            plain, text = plain + piece_plain, text + piece
        return lines + [text]


def load(path):
    return ET.parse(path).getroot().find("compounddef")


def read_families(groups):
    families = []
    for g in groups:
        family = {"name": g.findtext("compoundname"), "title": g.findtext("title"), "compound": g,
                  "entries": [], "records": [i.text for i in g.findall("innerclass")],
                  "defines": [], "typedefs": []}
        for sd in g.findall("sectiondef"):
            members = [Member(m) for m in sd.findall("memberdef")]
            grouped = sd.get("kind") == "user-defined"  # one comment for several names
            callables = [m for m in members if m.kind in ("function", "variable")]
            defines = [m for m in members if m.kind == "define"]
            family["entries"] += [callables] if grouped and callables else [[m] for m in callables]
            family["defines"] += [defines] if grouped and defines else [[m] for m in defines]
            family["typedefs"] += [m for m in members if m.kind == "typedef"]
        family["entries"].sort(key=lambda entry: entry[0].line)
        family["defines"].sort(key=lambda group: group[0].line)
        families.append(family)
    return families


def main(argv):
    global VERSION
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    xml_dir, out_dir, VERSION = argv[1:4]
    examples_dir = argv[4] if len(argv) == 5 else None
    man3 = os.path.join(out_dir, "man3")
    os.makedirs(man3, exist_ok=True)
    if examples_dir:
        os.makedirs(examples_dir, exist_ok=True)

    groups, records, header = [], {}, None
    for compound in ET.parse(os.path.join(xml_dir, "index.xml")).getroot().findall("compound"):
        kind, path = compound.get("kind"), os.path.join(xml_dir, compound.get("refid") + ".xml")
        if kind == "group":
            groups.append(load(path))
        elif kind == "struct":
            cd = load(path)
            records[cd.findtext("compoundname")] = cd
        elif kind == "file" and compound.findtext("name") == "ririzodizi.h":
            header = load(path)

    # The header's own notes (its @par Signals) go on every function's page.
    _, header_sections = split_sections(describe(header.find("detaileddescription"), Names(())).items)
    header_notes = [(label, sub) for label in NOTE_SECTIONS
                    for sub in header_sections.get("par:" + label, [])]
    families = read_families(groups)
    page_of = {}
    for family in families:
        for entry in family["entries"]:
            page_of.update((m.name, entry[0].name) for m in entry)
        page_of.update((r, "ririzodizi_" + r) for r in family["records"])
    for family in families:
        read_overview(family, page_of)
        for entry in family["entries"]:
            entry_page(man3, family, entry, page_of, header_notes)
        for r in family["records"]:
            record_page(man3, family, records[r], page_of, families)
        family_page(man3, family, page_of, examples_dir, families)
    library_page(man3, header, families, page_of)
    for e in errors:
        print("manpages.py: " + e, file=sys.stderr)
    return 1 if errors else 0


def read_overview(family, page_of):
    """The family's own text: its overview, its sections, the notes every
    page of it shows, its example."""
    names = Names(page_of)
    compound = family["compound"]
    items = describe(compound.find("briefdescription"), names).items + \
        describe(compound.find("detaileddescription"), names).items
    family["overview"], sections = split_sections(items)
    family["sections"] = [(k[4:], v) for k, v in sections.items()
                          if k.startswith("par:") and k[4:] not in NOTE_SECTIONS + ("Example",)]
    family["notes"] = [(label, sub) for label in NOTE_SECTIONS
                       for sub in sections.get("par:" + label, [])]
    family["example"] = sections.get("par:Example", [])


# ---------------------------------------------------------------------------
# Pages
# ---------------------------------------------------------------------------

def entry_page(man3, family, entry, page_of, header_notes):
    first = entry[0]
    for m in entry:
        if not m.documented():
            fail("%s has no documentation" % m.name)
        elif m.comment() != first.comment():
            fail("%s shares the comment of %s but is documented differently" % (m.name, first.name))
    names = Names(page_of)
    brief = describe(first.brief, names)
    rest, sections = split_sections(describe(first.detail, names).items)

    synopsis = [".nf", "\\fB#include <ririzodizi.h>\\fP", ""]
    for m in entry:
        synopsis += m.synopsis()
    synopsis += [".fi", ".PP", LINK_LINE]

    returns = []
    if first.kind == "function":
        if "return" in sections:
            for sub in sections["return"]:
                returns += ([".PP"] if returns else []) + roff(sub.items)
        elif all(m.type == "void" for m in entry):
            returns = ["These functions return no value." if len(entry) > 1 else
                       "This function returns no value."]
        else:
            fail("%s returns %s but its comment has no @return" % (first.name, first.type))

    errs = []
    for params in sections.get("retval", []):
        errs += roff_tagged(params)
    for sub in sections.get("par:Errors", []):
        errs += ([".PP"] if errs else []) + roff(sub.items)
    if first.kind == "function" and not errs:
        errs = [NO_ERRORS]

    notes = []
    for sub in sections.get("note", []):
        notes += ([".PP"] if notes else []) + roff(sub.items)
    for label, sub in family["notes"] + header_notes:
        notes += ([".PP"] if notes else []) + roff(labelled(label, sub))
    notes += ([".PP"] if notes else []) + [
        "Process\\-wide settings and what holds across families: \\fBririzodizi\\fP(3); "
        "the family's overview and an example: \\fB%s\\fP(3)." % escape(family["name"])]

    linked = {page_of[n] for n in names.mentioned}
    linked |= {page_of[r] for r in family["records"] if any(m.uses(r) for m in entry)}
    write_page(man3, first.name, [
        ("NAME", [escape(", ".join(m.name for m in entry)) + " \\- " + name_line(first.name, brief)]),
        ("SYNOPSIS", synopsis),
        ("DESCRIPTION", roff(joined(brief.items, rest))),
        ("RETURN VALUE", returns),
        ("ERRORS", errs),
        ("NOTES", notes),
        ("SEE ALSO", see_also(linked | {family["name"]}, {first.name})),
    ])
    for m in entry[1:]:
        write_link(man3, m.name, first.name)


def record_page(man3, family, record, page_of, families):
    name = record.findtext("compoundname")
    page = "ririzodizi_" + name
    names = Names(page_of)
    brief = describe(record.find("briefdescription"), names)
    detail = describe(record.find("detaileddescription"), names)
    fields, definition = [], ["\\fBtypedef struct %s {\\fP" % escape(name)]
    for elem in record.iter("memberdef"):
        field = Member(elem)
        space = "" if field.type.endswith("*") else " "
        definition.append("\\ \\ \\ \\ %s%s\\fI%s\\fP%s;" % (
            escape(field.type), space, escape(field.name), escape(field.args)))
        fields += [".TP", "\\fI%s\\fP" % escape(field.name)]
        fields += roff(describe(field.brief, names).items + describe(field.detail, names).items)
    definition.append("\\fB} %s;\\fP" % escape(name))
    users = {page_of[m.name] for f in families for e in f["entries"] for m in e if m.uses(name)}
    write_page(man3, page, [
        ("NAME", ["%s, %s \\- %s" % (escape(page), escape(name), name_line(name, brief))]),
        ("SYNOPSIS", [".nf", "\\fB#include <ririzodizi.h>\\fP", ""] + definition + [".fi"]),
        ("DESCRIPTION", roff(joined(brief.items, detail.items)) + [".PP", "Its fields:"] + fields),
        ("SEE ALSO", see_also({page_of[n] for n in names.mentioned} | users | {family["name"]},
                              {page})),
    ])


def family_page(man3, family, page_of, examples_dir, families):
    names = Names(page_of)
    synopsis = [".nf", "\\fB#include <ririzodizi.h>\\fP"]
    for number, entry in enumerate(family["entries"]):
        # Names sharing one comment stand apart from the others.
        if number and (len(entry) > 1 or len(family["entries"][number - 1]) > 1):
            synopsis.append("")
        for m in entry:
            synopsis += m.synopsis()
    synopsis += [".fi"] + ([".PP", LINK_LINE] if family["entries"] else [])

    description = roff(family["overview"])
    for title, subs in family["sections"]:
        if any(sub.items for sub in subs):
            description.append(".SS " + quote(title))
            for sub in subs:
                description += roff(sub.items)
    if family["entries"]:
        description.append(".SS Functions")
        for entry in family["entries"]:
            summary = " ".join(t for k, t, *_ in describe(entry[0].brief, names).items if k == "p")
            description += [".TP", ",\n".join("\\fB%s\\fP(3)" % escape(m.name) for m in entry),
                            guard_lines(summary)]
    if family["records"]:
        description.append(".SS Records")
        for r in family["records"]:
            description += [".TP", "\\fB%s\\fP: \\fBririzodizi_%s\\fP(3)" % (escape(r), escape(r))]
    if family["typedefs"]:
        description.append(".SS Callback types")
        for t in family["typedefs"]:
            definition = flat(t.elem.find("definition")).replace("(* ", "(*")
            description += [".TP", "\\fB%s\\fP" % escape(definition)]
            description += roff(describe(t.brief, names).items + describe(t.detail, names).items)
    if family["defines"]:
        description.append(".SS Constants")
        description += roff_constants(family["defines"], names)

    notes = []
    for label, sub in family["notes"]:
        notes += ([".PP"] if notes else []) + roff(labelled(label, sub))
    examples, code = [], []
    for sub in family["example"]:
        examples += roff(sub.items)
        code += [item[1] for item in sub.items if item[0] == "code"]
    if family["entries"] and not code:
        fail("family %s has no @par Example with code" % family["name"])
    if examples_dir and code:
        with open(os.path.join(examples_dir, family["name"] + ".c"), "w") as f:
            f.write("/* The example of %s(3), from include/ririzodizi.h. */\n" % family["name"])
            f.write("\n\n".join(code) + "\n")

    write_page(man3, family["name"], [
        ("NAME", ["%s \\- %s" % (escape(family["name"]), escape(family["title"]))]),
        ("SYNOPSIS", synopsis),
        ("DESCRIPTION", description),
        ("NOTES", notes),
        ("EXAMPLES", examples),
        ("SEE ALSO", see_also({f["name"] for f in families} | {"ririzodizi"}, {family["name"]})),
    ])


def roff_constants(groups, names):
    """Constants with their values; a group's shared comment before it."""
    lines = []
    for group in groups:
        docs = [describe(m.brief, names).items + describe(m.detail, names).items for m in group]
        heading = []
        if len(group) > 1 and all(d == docs[0] for d in docs):
            # The comment given to every member of the group.
            heading, docs = docs[0], [[] for _ in group]
        elif len(group) > 1 and flat(group[0].detail):
            # The group's comment became its first member's first sentence,
            # and that member's own comment follows it.
            heading = describe(group[0].brief, names).items
            docs[0] = describe(group[0].detail, names).items
        if heading:
            lines += [".PP"] + roff(joined(heading[:1], heading[1:]))
        for m, doc in zip(group, docs):
            lines += [".TP", "\\fB%s\\fP %s" % (escape(m.name), escape(m.initializer))]
            lines += roff(doc) if doc else [".br"]
    return lines


def library_page(man3, header, families, page_of):
    names = Names(page_of)
    description = roff(describe(header.find("briefdescription"), names).items +
                       describe(header.find("detaileddescription"), names).items)
    versions = [[Member(m) for m in sd.findall("memberdef")] for sd in header.findall("sectiondef")
                if sd.get("kind") == "user-defined"]
    description.append(".SS Version")
    description += roff_constants([v for v in versions if v[0].name.startswith("RZD_VERSION")], names)
    description.append(".SS Families")
    for f in families:
        description += [".TP", "\\fB%s\\fP(3)" % escape(f["name"]), escape(f["title"])]
    also = see_also({f["name"] for f in families}, {"ririzodizi"})
    write_page(man3, "ririzodizi", [
        ("NAME", ["ririzodizi, ririzodizi.h \\- the common utility library of the router's "
                  "user\\-space daemons"]),
        ("SYNOPSIS", [".nf", "\\fB#include <ririzodizi.h>\\fP", ".fi", ".PP", LINK_LINE]),
        ("DESCRIPTION", description),
        ("SEE ALSO", [also[0] + ",", "\\fBrzd\\fP(1)"]),
    ])
    write_link(man3, "ririzodizi.h", "ririzodizi")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
