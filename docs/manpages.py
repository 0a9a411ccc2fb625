#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Section-3 man pages from Doxygen's XML of include/ririzodizi.h.

    manpages.py XML_DIR OUT_DIR VERSION [EXAMPLES_DIR]

Writes into OUT_DIR/man3:
  ririzodizi.3            the library: the header's introduction, the families
                          (ririzodizi.h.3 is a link to it);
  ririzodizi_FAMILY.3     one per family (Doxygen group): its overview, records,
                          constants, the list of its functions, NOTES
                          (the family's "@par Threads"), EXAMPLES (its
                          "@par Example" code, also written to
                          EXAMPLES_DIR/ririzodizi_FAMILY.c for CI to build);
  ririzodizi_RECORD.3     one per record type, prefixed so that a generic name
                          cannot collide with another package's page;
  NAME.3                  one per documented function or variable: NAME,
                          SYNOPSIS, DESCRIPTION, RETURN VALUE ("@return"),
                          ERRORS ("@retval" codes, "@par Errors"), NOTES
                          ("@note", the family's threads), SEE ALSO ("@see",
                          the names the text mentions, the family page).
                          Names documented by one comment share the page of
                          the first; the others are ".so" links to it.

The header is the only source: a function without documentation, or a
function returning a value without "@return", is an error (exit status 1).
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

LINK_LINE = ("Link with \\fI\\-lririzodizi\\fP (pkg\\-config \\fBririzodizi\\fP, "
             "CMake \\fBririzodizi::ririzodizi\\fP).")
NO_ERRORS = ("The return value is the only report of a failure; errno is not "
             "part of the contract.")
LINE_WIDTH = 72  # synopsis lines, inside the page's indentation

errors = []


def fail(message):
    errors.append(message)


# ---------------------------------------------------------------------------
# Text: Doxygen's description markup as roff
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


class Blocks:
    """A description as a list of blocks: ("p", roff text), ("list", [Blocks]),
    ("code", text), ("table", rows of roff cells), ("par", title, Blocks)."""

    def __init__(self):
        self.items = []
        self.inline = []

    def text(self, s):
        self.inline.append(s)

    def flush(self):
        text = re.sub(r"[ \t\n]+", " ", "".join(self.inline)).strip()
        text = re.sub(r" ?\n\.br\n ?", "\n.br\n", text.replace("\x00", "\n.br\n"))
        if text:
            self.items.append(("p", text))
        self.inline = []

    def block(self, item):
        self.flush()
        self.items.append(item)


def inline(elem, out, names):
    """Appends elem's text and children to out (a Blocks)."""
    tag = elem.tag
    if tag in ("computeroutput", "bold"):
        out.text("\\fB")
        content(elem, out, names)
        out.text("\\fP")
    elif tag == "emphasis":
        out.text("\\fI")
        content(elem, out, names)
        out.text("\\fP")
    elif tag == "ref":
        name = "".join(elem.itertext())
        if name in names:
            names.mentioned.add(name)
        content(elem, out, names)
    elif tag == "linebreak":
        out.text("\x00")
    elif tag in ("itemizedlist", "orderedlist"):
        items = []
        for li in elem.findall("listitem"):
            sub = describe(li, names)
            items.append(sub)
        out.block(("list", items, tag == "orderedlist"))
    elif tag == "programlisting":
        lines = []
        for codeline in elem.findall("codeline"):
            lines.append("".join(code_text(codeline)))
        out.block(("code", "\n".join(lines)))
    elif tag in ("verbatim", "preformatted"):
        out.block(("code", "".join(elem.itertext()).strip("\n")))
    elif tag == "table":
        rows = []
        for row in elem.findall("row"):
            cells = []
            for entry in row.findall("entry"):
                sub = describe(entry, names)
                cells.append(" ".join(t for k, t, *_ in sub.items if k == "p"))
            rows.append(cells)
        out.block(("table", rows))
    elif tag == "simplesect":
        kind = elem.get("kind")
        sub = describe(elem, names, skip=("title",))
        title = elem.findtext("title") or ""
        out.block(("sect", kind, title, sub))
    elif tag == "parameterlist":
        items = []
        for item in elem.findall("parameteritem"):
            pnames = [" ".join("".join(n.itertext()).split())
                      for n in item.iter("parametername")]
            items.append((pnames, describe(item.find("parameterdescription"), names)))
        out.block(("params", elem.get("kind"), items))
    elif tag == "para":
        content(elem, out, names)
        out.flush()
    elif tag == "sp":
        out.text(" ")
    elif tag == "ulink":
        content(elem, out, names)
    elif tag in ("sect1", "sect2", "sect3", "sect4"):
        # A markdown heading ("### Title") and the text up to the next one.
        out.block(("sect", "par", elem.findtext("title") or "", describe(elem, names, skip=("title",))))
    elif tag == "heading":
        out.block(("head", "".join(elem.itertext())))
    else:
        content(elem, out, names)


def content(elem, out, names):
    if elem.text:
        out.text(escape(elem.text))
    for child in elem:
        inline(child, out, names)
        if child.tail:
            out.text(escape(child.tail))


def code_text(elem):
    """The characters of a code line, sp elements as spaces."""
    parts = [elem.text or ""]
    for child in elem:
        if child.tag == "sp":
            parts.append(" ")
        else:
            parts.extend(code_text(child))
        parts.append(child.tail or "")
    return parts


def describe(elem, names, skip=()):
    out = Blocks()
    if elem is None:
        return out
    if elem.text and elem.text.strip():
        out.text(escape(elem.text))
    for child in elem:
        if child.tag in skip:
            continue
        inline(child, out, names)
        if child.tail and child.tail.strip():
            out.text(escape(child.tail))
    out.flush()
    return out


class Names(set):
    """The documented names that have pages; collects those a text mentions."""

    def __init__(self, pages):
        super().__init__(pages)
        self.mentioned = set()


def split_sections(blocks):
    """Takes the tagged sections out of a description: returns the remaining
    blocks and a dict kind -> list of (title, Blocks) or params."""
    rest, sections = [], {}
    for item in blocks.items:
        if item[0] == "sect":
            _, kind, title, sub = item
            if kind == "par":
                sections.setdefault("par:" + title, []).append(sub)
            else:
                sections.setdefault(kind, []).append(sub)
        elif item[0] == "params" and item[1] == "retval":
            sections.setdefault("retval", []).append(item[2])
        else:
            rest.append(item)
    return rest, sections


# ---------------------------------------------------------------------------
# Roff output
# ---------------------------------------------------------------------------

def roff_blocks(items, first=True):
    """Roff lines for a list of blocks; paragraphs after the first get .PP."""
    lines = []
    for item in items:
        kind = item[0]
        if kind == "p":
            if not first:
                lines.append(".PP")
            lines.append(guard_lines(item[1]))
        elif kind == "list":
            _, entries, ordered = item
            for number, sub in enumerate(entries, 1):
                lines.append(".IP %s 4" % ("%d." % number if ordered else "\\(bu"))
                lines.extend(roff_blocks(sub.items, first=True))
        elif kind == "code":
            lines += [".PP", ".in +4n", ".EX"]
            lines += [guard_lines(escape(line)) for line in item[1].split("\n")]
            lines += [".EE", ".in"]
        elif kind == "table":
            lines += roff_table(item[1])
        elif kind == "sect":
            _, sect_kind, title, sub = item
            lines += [".PP", "\\fB%s\\fP" % (title or sect_kind.capitalize()), ".br"]
            lines += roff_blocks(sub.items, first=True)
        elif kind == "params":
            for pnames, sub in item[2]:
                lines += [".TP", "\\fB%s\\fP" % ", ".join(escape(n) for n in pnames)]
                lines += roff_blocks(sub.items, first=True)
        elif kind == "head":
            lines += [".SS " + quote(item[1])]
            first = True
            continue
        first = False
    return lines


def roff_table(rows):
    """A tbl table: the first row is the heading; every cell a text block, so
    that long cells wrap; the last column takes what width is left."""
    columns = max(len(r) for r in rows)
    widths = [max(len(re.sub(r"\\f[BIP]|\\", "", r[c])) if c < len(r) else 0 for r in rows)
              for c in range(columns)]
    spec = []
    for c in range(columns):
        if c == columns - 1:
            spec.append("lx")
        else:
            spec.append("lw(%dn)" % min(max(widths[c], 4), 32))
    lines = [".TS", "allbox tab(@);", " ".join("lb" if c < columns - 1 else "lbx"
                                                for c in range(columns)),
             " ".join(spec) + "."]
    for r in rows:
        cells = list(r) + [""] * (columns - len(r))
        lines.append("@".join("T{\n%s\nT}" % guard_lines(c) for c in cells))
    lines += [".TE", ".sp"]
    return lines


def quote(text):
    return '"%s"' % text.replace('"', "\\(dq")


def write_page(directory, name, title, sections, tbl=False):
    lines = []
    if tbl:
        lines.append("'\\\" t")
    lines.append(".\\\" Made by docs/manpages.py from include/ririzodizi.h; edit the header.")
    lines.append('.TH %s 3 "" %s "ririzodizi manual"' % (quote(title), quote("ririzodizi " + VERSION)))
    # Names and code are not hyphenated, and ragged lines read better than
    # stretched ones around long names.
    lines += [".nh", ".ad l"]
    for heading, body in sections:
        if not body:
            continue
        lines.append(".SH " + heading)
        lines.extend(body)
    text = "\n".join(lines) + "\n"
    with open(os.path.join(directory, name + ".3"), "w") as f:
        f.write(text)


def write_link(directory, name, target):
    with open(os.path.join(directory, name + ".3"), "w") as f:
        f.write(".so man3/%s.3\n" % target)


# ---------------------------------------------------------------------------
# The model: families, entries (one comment, one or more names), records
# ---------------------------------------------------------------------------

def flat(elem):
    """An element's text with its white space runs made single spaces."""
    return " ".join("".join(elem.itertext()).split()) if elem is not None else ""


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

    def signature_text(self):
        return "".join(ET.tostring(e, encoding="unicode") for e in (self.brief, self.detail))

    def synopsis(self):
        """The declaration, the name bold and the parameter names italic,
        broken after commas to fit."""
        if self.kind == "variable":
            space = "" if self.type.endswith("*") else " "
            return ["extern %s%s\\fB%s\\fP;" % (escape(self.type), space, escape(self.name))]
        space = "" if self.type.endswith("*") else " "
        plain = "%s%s%s(" % (self.type, space, self.name)
        roff = "%s%s\\fB%s\\fP(" % (escape(self.type), space, escape(self.name))
        indent = " " * (len(plain) if len(plain) <= 40 else 8)
        lines = []
        params = self.params or [("void", "")]
        for i, (ptype, pname) in enumerate(params):
            end = "," if i < len(params) - 1 else ");"
            pspace = "" if ptype.endswith("*") or not pname else " "
            piece_plain = ptype + pspace + pname + end
            piece = escape(ptype) + pspace + ("\\fI%s\\fP" % escape(pname) if pname else "") + end
            if not plain.endswith("(") and len(plain) + 1 + len(piece_plain) > LINE_WIDTH:
                lines.append(roff)
                plain, roff = indent, indent
            elif not plain.endswith("("):
                plain, roff = plain + " ", roff + " "
            plain, roff = plain + piece_plain, roff + piece
        lines.append(roff)
        return lines


def load(path):
    return ET.parse(path).getroot().find("compounddef")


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

    index = ET.parse(os.path.join(xml_dir, "index.xml")).getroot()
    groups, records, header = [], {}, None
    for compound in index.findall("compound"):
        kind, refid = compound.get("kind"), compound.get("refid")
        if kind == "group":
            groups.append(load(os.path.join(xml_dir, refid + ".xml")))
        elif kind == "struct":
            cd = load(os.path.join(xml_dir, refid + ".xml"))
            records[cd.findtext("compoundname")] = cd
        elif kind == "file" and compound.findtext("name") == "ririzodizi.h":
            header = load(os.path.join(xml_dir, refid + ".xml"))

    families = []
    for g in groups:
        family = {"name": g.findtext("compoundname"), "title": g.findtext("title"),
                  "compound": g, "entries": [], "records": [], "defines": [], "typedefs": []}
        # Constants come in groups: a member group's comment is its first
        # member's first sentence, and that member's own text follows it.
        for inner in g.findall("innerclass"):
            family["records"].append(inner.text)
        for sd in g.findall("sectiondef"):
            members = [Member(m) for m in sd.findall("memberdef")]
            if sd.get("kind") == "user-defined":
                callables = [m for m in members if m.kind in ("function", "variable")]
                if callables:
                    family["entries"].append(callables)
                defines = [m for m in members if m.kind == "define"]
                if defines:
                    family["defines"].append(defines)
                continue
            for m in members:
                if m.kind in ("function", "variable"):
                    family["entries"].append([m])
                elif m.kind == "define":
                    family["defines"].append([m])
                elif m.kind == "typedef":
                    family["typedefs"].append(m)
        family["entries"].sort(key=lambda e: e[0].line)
        family["defines"].sort(key=lambda group: group[0].line)
        families.append(family)

    page_of = {}
    for family in families:
        for entry in family["entries"]:
            for m in entry:
                page_of[m.name] = entry[0].name
        for r in family["records"]:
            page_of[r] = "ririzodizi_" + r
    family_of_record = {r: f for f in families for r in f["records"]}

    for family in families:
        notes = family_sections(family, page_of)
        for entry in family["entries"]:
            entry_page(man3, family, entry, page_of, notes)
        for r in family["records"]:
            record_page(man3, family, records[r], page_of, families)
        family_page(man3, family, page_of, examples_dir, families)
    library_page(man3, header, families, page_of)
    if errors:
        for e in errors:
            print("manpages.py: " + e, file=sys.stderr)
        return 1
    return 0


def family_sections(family, page_of):
    """Parses the family's own description once: its overview blocks, its
    threads paragraph and its example."""
    names = Names(page_of)
    compound = family["compound"]
    blocks = describe(compound.find("briefdescription"), names)
    blocks.items += describe(compound.find("detaileddescription"), names).items
    rest, sections = split_sections(blocks)
    family["overview"] = rest
    family["pars"] = [(k[4:], v) for k, v in sections.items() if k.startswith("par:")]
    # What every page of the family says in its NOTES.
    notes = [("Threads", sub) for sub in sections.get("par:Threads", [])]
    notes += [("Signals", sub) for sub in sections.get("par:Signals", [])]
    family["notes"] = notes
    family["example"] = sections.get("par:Example", [])
    family["mentioned"] = names.mentioned
    return notes


def name_line(name, brief):
    """The NAME line's description: the comment's first sentence (Doxygen's
    brief), up to its first colon, or its first parenthesis when still long."""
    text = " ".join(t for k, t, *_ in brief.items if k == "p").strip()
    plain = re.sub(r"\\f[BIP]", "", text)
    if not text:
        fail("%s has no summary sentence" % name)
    elif (plain.count("(") != plain.count(")") or plain.count('"') % 2
          or not plain.endswith(".")):
        fail("the first sentence of %s is not a whole sentence (Doxygen ends it at the "
             "first period and space): %s" % (name, plain))
    text = text.rstrip(".")
    depth = 0
    for i, c in enumerate(text):
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth == 0 and text.startswith(": ", i) and i >= 15:
            text = text[:i]
            break
    if len(text) > 80 and " (" in text:
        text = text[:text.index(" (")]
    return text


def joined(brief, rest):
    """The first sentence and the text after it as one paragraph."""
    if brief and rest and brief[-1][0] == "p" and rest[0][0] == "p":
        return brief[:-1] + [("p", brief[-1][1] + " " + rest[0][1])] + rest[1:]
    return brief + rest


def labelled(label, blocks):
    """Blocks whose first paragraph starts with "Label: "."""
    items = list(blocks.items)
    if items and items[0][0] == "p":
        text = items[0][1]
        items[0] = ("p", "\\fI%s:\\fP %s" % (label, text[:1].lower() + text[1:]))
    return items


def see_also(names, own):
    pages = sorted({n for n in names if n not in own})
    return [",\n".join("\\fB%s\\fP(3)" % escape(p) for p in pages)] if pages else []


def entry_page(man3, family, entry, page_of, family_notes):
    first = entry[0]
    for m in entry:
        if not m.documented():
            fail("%s has no documentation" % m.name)
        elif m.signature_text() != first.signature_text():
            fail("%s shares the comment of %s but is documented differently" % (m.name, first.name))
    names = Names(page_of)
    brief = describe(first.brief, names)
    detail = describe(first.detail, names)
    rest, sections = split_sections(detail)
    summary = name_line(first.name, brief)

    own = {m.name for m in entry}
    synopsis = [".nf", "\\fB#include <ririzodizi.h>\\fP", ""]
    for m in entry:
        synopsis += m.synopsis()
    synopsis += [".fi", ".PP", LINK_LINE]

    description = roff_blocks(joined(brief.items, rest))

    returns = []
    if first.kind == "function":
        if "return" in sections:
            for sub in sections["return"]:
                returns += roff_blocks(sub.items, first=not returns)
        elif all(m.type == "void" for m in entry):
            returns = ["These functions return no value." if len(entry) > 1 else
                       "This function returns no value."]
        else:
            fail("%s returns %s but its comment has no @return" % (first.name, first.type))

    errs = []
    for items in sections.get("retval", []):
        for pnames, sub in items:
            errs += [".TP", "\\fB%s\\fP" % ", ".join(escape(n) for n in pnames)]
            errs += roff_blocks(sub.items)
    for sub in sections.get("par:Errors", []):
        errs += ([".PP"] if errs else []) + roff_blocks(sub.items)
    if first.kind == "function" and not errs:
        errs = [NO_ERRORS]

    notes = []
    for sub in sections.get("note", []):
        notes += ([".PP"] if notes else []) + roff_blocks(sub.items)
    for label, sub in family_notes:
        notes += ([".PP"] if notes else []) + roff_blocks(labelled(label, sub))
    notes += ([".PP"] if notes else []) + [
        "Process\\-wide settings and what holds across families: \\fBririzodizi\\fP(3); "
        "the family's overview and an example: \\fB%s\\fP(3)." % escape(family["name"])]

    used_records = {r for m in entry for r in page_of
                    if r in (m.type + " " + m.args).replace("*", " ").split()
                    and page_of[r].startswith("ririzodizi_")}
    linked = {page_of[n] for n in names.mentioned} | {page_of[r] for r in used_records}
    linked.add(family["name"])
    also = see_also(linked, {page_of[first.name]})

    has_table = any(item[0] == "table" for item in rest)
    write_page(man3, first.name, first.name, [
        ("NAME", [escape(", ".join(m.name for m in entry)) + " \\- " + summary]),
        ("SYNOPSIS", synopsis),
        ("DESCRIPTION", description),
        ("RETURN VALUE", returns),
        ("ERRORS", errs),
        ("NOTES", notes),
        ("SEE ALSO", also),
    ], tbl=has_table)
    for m in entry[1:]:
        write_link(man3, m.name, first.name)


def record_page(man3, family, record, page_of, families):
    name = record.findtext("compoundname")
    names = Names(page_of)
    brief = describe(record.find("briefdescription"), names)
    detail = describe(record.find("detaileddescription"), names)
    summary = name_line(name, brief)
    fields, definition = [], ["\\fBtypedef struct %s {\\fP" % escape(name)]
    for m in record.iter("memberdef"):
        member = Member(m)
        doc = describe(member.detail, names)
        brief_doc = describe(member.brief, names)
        fields += [".TP", "\\fI%s\\fP" % escape(member.name)]
        fields += roff_blocks(brief_doc.items + doc.items)
        definition.append("\\ \\ \\ \\ %s%s\\fI%s\\fP%s;" % (
            escape(member.type), "" if member.type.endswith("*") else " ",
            escape(member.name), escape(m.findtext("argsstring") or "")))
    definition.append("\\fB} %s;\\fP" % escape(name))
    users = sorted({page_of[m.name] for f in families for e in f["entries"] for m in e
                    if name in (m.type + " " + m.args).replace("*", " ").replace("(", " ").split()})
    linked = {page_of[n] for n in names.mentioned} | set(users) | {family["name"]}
    write_page(man3, "ririzodizi_" + name, "ririzodizi_" + name, [
        ("NAME", ["ririzodizi_%s, %s \\- %s" % (escape(name), escape(name), summary)]),
        ("SYNOPSIS", [".nf", "\\fB#include <ririzodizi.h>\\fP", ""] + definition + [".fi"]),
        ("DESCRIPTION", roff_blocks(joined(brief.items, detail.items)) + [".PP", "Its fields:"]
         + fields),
        ("SEE ALSO", see_also(linked, {"ririzodizi_" + name})),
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
    synopsis += [".fi", ".PP", LINK_LINE] if family["entries"] else [".fi"]

    description = roff_blocks(family["overview"])
    for title, subs in family["pars"]:
        if title in ("Threads", "Signals", "Example") or not any(sub.items for sub in subs):
            continue
        description.append(".SS " + quote(title))
        for sub in subs:
            description += roff_blocks(sub.items)
    if family["entries"]:
        description.append(".SS Functions")
        for entry in family["entries"]:
            brief = describe(entry[0].brief, names)
            summary = " ".join(t for k, t, *_ in brief.items if k == "p")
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
            description += roff_blocks(describe(t.brief, names).items + describe(t.detail, names).items)
    if family["defines"]:
        description.append(".SS Constants")
        description += roff_constants(family["defines"], names)

    notes = []
    for label, sub in family["notes"]:
        notes += ([".PP"] if notes else []) + roff_blocks(labelled(label, sub))
    examples = []
    code = []
    for sub in family["example"]:
        examples += roff_blocks(sub.items)
        code += [item[1] for item in sub.items if item[0] == "code"]
    if family["entries"] and not code:
        fail("family %s has no @par Example with code" % family["name"])
    if examples_dir and code:
        with open(os.path.join(examples_dir, family["name"] + ".c"), "w") as f:
            f.write("/* %s: the example of its man page, made from include/ririzodizi.h. */\n"
                    % family["name"] + "\n\n".join(code) + "\n")

    linked = {page_of[n] for n in names.mentioned | family["mentioned"]}
    linked |= {f["name"] for f in families} | {"ririzodizi"}
    write_page(man3, family["name"], family["name"], [
        ("NAME", ["%s \\- %s" % (escape(family["name"]), escape(family["title"]))]),
        ("SYNOPSIS", synopsis),
        ("DESCRIPTION", description),
        ("NOTES", notes),
        ("EXAMPLES", examples),
        ("SEE ALSO", see_also(linked, {family["name"]})),
    ], tbl=any(item[0] == "table" for item in family["overview"]))


def roff_constants(groups, names):
    """Constants with their values, a group's shared sentence before it."""
    lines = []
    for group in groups:
        docs = [describe(m.brief, names).items + describe(m.detail, names).items for m in group]
        first_brief = describe(group[0].brief, names).items
        first_detail = describe(group[0].detail, names).items
        heading = []
        if len(group) > 1 and all(d == docs[0] for d in docs):
            # The group's comment given to every member (DISTRIBUTE_GROUP_DOC).
            heading, docs = docs[0], [[] for _ in group]
        elif len(group) > 1 and first_detail:
            heading, docs[0] = first_brief, first_detail
        if heading:
            lines += [".PP"] + roff_blocks(joined(heading[:1], heading[1:]))
        for m, doc in zip(group, docs):
            lines += [".TP", "\\fB%s\\fP %s" % (escape(m.name), escape(m.initializer))]
            lines += roff_blocks(doc) if doc else [".br"]
    return lines


def library_page(man3, header, families, page_of):
    names = Names(page_of)
    blocks = describe(header.find("briefdescription"), names).items + \
        describe(header.find("detaileddescription"), names).items
    description = roff_blocks(blocks)
    versions = [[Member(m) for m in sd.findall("memberdef")] for sd in header.findall("sectiondef")
                if sd.get("kind") == "user-defined"]
    description.append(".SS Version")
    description += roff_constants([v for v in versions if v[0].name.startswith("RZD_VERSION")], names)
    description.append(".SS Families")
    for f in families:
        description += [".TP", "\\fB%s\\fP(3)" % escape(f["name"]), escape(f["title"])]
    write_page(man3, "ririzodizi", "ririzodizi", [
        ("NAME", ["ririzodizi, ririzodizi.h \\- the common utility library of the router's "
                  "user\\-space daemons"]),
        ("SYNOPSIS", [".nf", "\\fB#include <ririzodizi.h>\\fP", ".fi", ".PP", LINK_LINE]),
        ("DESCRIPTION", description),
        ("SEE ALSO", see_also({f["name"] for f in families} | {page_of[n] for n in names.mentioned},
                              {"ririzodizi"})[:-1] + [see_also({f["name"] for f in families}
                                                               | {page_of[n] for n in names.mentioned},
                                                               {"ririzodizi"})[-1] + ",",
                                                      "\\fBrzd\\fP(1)"]),
    ])
    write_link(man3, "ririzodizi.h", "ririzodizi")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
