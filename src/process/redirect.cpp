// SPDX-License-Identifier: MIT
#include "process/redirect.h"

#include <cstring>
#include <string_view>

namespace rzd {
namespace {

using std::string_view;

enum class Stream { Out, Err };

// string_view::substr may throw, which would pull the C++ run time into the
// library; these never do.
bool StartsWith(string_view s, string_view prefix)
{
    return s.size() >= prefix.size() && string_view(s.data(), prefix.size()) == prefix;
}

string_view Tail(string_view s, size_t n)
{
    s.remove_prefix(s.size() > n ? s.size() - n : 0);
    return s;
}

// One pass over the last two arguments. The second pass never overrides what
// the first one found: the clause nearer the end of the line wins.
class Pass {
public:
    Pass(ArgVector &args, UtilSymbols &sym, bool first) : args_(args), sym_(sym), first_(first) {}

    // Applies the first rule that matches; returns true when it asks to merge.
    bool Run()
    {
        char *last = args_.Last();
        char *prev = args_.Last(1);
        const string_view l = last;
        const string_view p = prev;
        if (l == "2>&1" || l == "1>&2" || l == "1>&1" || l == "2>&2")
            return Duplicate(l);
        if (p == ">" || p == ">>") {
            Assign(Stream::Out, last, p == ">>");
            args_.Drop(2);
        } else if (StartsWith(l, ">")) {
            // ">file" or ">>file"; a bare ">" or ">>" is simply dropped.
            const bool append = StartsWith(l, ">>");
            char *rest = last + (append ? 2 : 1);
            if (*rest != '\0')
                Assign(Stream::Out, rest, append);
            args_.Drop();
        } else if (StartsWith(l, "1>") || StartsWith(l, "2>")) {
            // "2>file", "2>>file"; "2>>" alone names the file ">".
            const Stream s = l[0] == '1' ? Stream::Out : Stream::Err;
            char *rest = last + 2;
            if (rest[0] == '>' && rest[1] != '\0')
                Assign(s, rest + 1, true);
            else if (*rest != '\0')
                Assign(s, rest, false);
            args_.Drop();
        } else if (!p.empty() && p.back() == '>') {
            OperatorBefore(prev, p, last);
        }
        return false;
    }

private:
    ArgVector &args_;
    UtilSymbols &sym_;
    const bool first_;

    char *&File(Stream s) { return s == Stream::Out ? sym_.outFile : sym_.errFile; }
    int &Append(Stream s) { return s == Stream::Out ? sym_.outAppend : sym_.errAppend; }

    void Assign(Stream s, char *file, bool append)
    {
        if (!first_ && File(s) != nullptr)
            return;
        File(s) = file;
        if (append)
            Append(s) = 1;
    }

    // "2>&1" and "1>&2": in the first pass (last clause) they merge the
    // streams at the end; in the second they copy the stream known so far.
    bool Duplicate(string_view l)
    {
        args_.Drop();
        if (first_ || l == "1>&1" || l == "2>&2")
            return true;
        const Stream to = l == "2>&1" ? Stream::Err : Stream::Out;
        const Stream from = to == Stream::Err ? Stream::Out : Stream::Err;
        if (File(to) == nullptr) {
            File(to) = File(from);
            Append(to) = Append(from);
        }
        return false;
    }

    // «P> file» with P not ">" itself: "1>", "2>", "1>>", "2>>" are operators
    // of their own; otherwise the operator is cut off the end of P, which
    // stays an argument («cmd a> out» runs cmd a).
    void OperatorBefore(char *prev, string_view p, char *file)
    {
        // p is longer than its operator: ">" and ">>" alone took the rule before.
        const bool append = p.size() >= 2 && p[p.size() - 2] == '>';
        const string_view op = Tail(p, append ? 3 : 2);
        if (p.size() == op.size() && (op[0] == '1' || op[0] == '2')) {
            Assign(op[0] == '1' ? Stream::Out : Stream::Err, file, append);
            args_.Drop(2);
            return;
        }
        prev[p.size() - (append ? 2 : 1)] = '\0';
        Assign(Stream::Out, file, append);
        args_.Drop();
    }
};

void TakeBackground(ArgVector &args, UtilSymbols &sym)
{
    if (args.count < 1)
        return;
    char *last = args.Last();
    const size_t length = strlen(last);
    if (length == 0 || last[length - 1] != '&')
        return;
    sym.background = 1;
    if (length == 1)
        args.Drop();
    else
        last[length - 1] = '\0';
}

} // namespace

bool TakeLineEnd(ArgVector &args, UtilSymbols &sym)
{
    TakeBackground(args, sym);
    bool merge = false;
    for (const bool first : {true, false}) {
        if (args.count >= 2)
            merge = Pass(args, sym, first).Run() || merge;
    }
    return merge;
}

} // namespace rzd
