"""The examples of docs/flow-language.md and the results the page gives for them.

An example is either a keyword entry's line

    Example: `r = Strlen("abc", n)` → returns 3, `n` = 3

(several statements are code spans joined by " then "), or a fenced block of the page whose info
string is "hbs", "hbs-call" or "hbs-service", followed by a line of results that starts with "→ ".
An entry's line "Example (in a call): ..." and a block "hbs-call" run on a SIP line during a call
(doc_call_examples.py); a block "hbs-service" is a whole service, run as it stands on two SIP
lines that take several calls one after another (doc_services.py); the others run under hbflow.
Results, separated by ", " or "; " outside code spans and quotes, each optionally followed by a
remark in brackets:

    returns V             _retVal after the last statement
    `name` = V            a variable or an element (`parts[1]`, `m["a"]`) after the example
    prints `TEXT`         everything Print( wrote (also prints "TEXT" with \\n escapes, prints nothing)
    `FILE` holds "TEXT"   a file of the example's folder, whole (contains: a part of it; exists)
    `FILE` gets a line containing "TEXT" for each call
                          a service: as many lines of the file hold TEXT as it took calls

V is an integer (3, -1), a real (0.5, 1.0e3), a string ("abc", with \\" \\\\ \\n \\r \\t), null,
or only a type: an integer, a real, a string, a map, a function.

This module reads the page and makes each example into a script that prints what it is to be compared with; the runners (flow_examples.py
under hbflow, the e2e tests on SIP lines) run them."""
import os
import re

MARK = "@@#"   # starts each captured value in the Print output
END = MARK + "end"   # the last thing an example run in a call prints: its flow got to its end

TYPE_NAMES = {"null": 0, "a string": 1, "an integer": 2, "a real": 3, "a map": 4, "a function": 5}

# Names a flow has without assigning them, and words of the language that are no variables.
FIXED = {"NULL", "true", "false", "_lineNo", "_lineType", "_linesCount", "_hbsFile", "_hbsDir", "_retVal",
         "_tempVal", "in", "const", "function", "else", "return", "break", "continue"}

# Keywords whose first argument names a script function, with its parameter count: an example
# of one-line form gets an empty function of that name.
FUNCTION_ARG = {"StartTimer(": 0, "StopTimer(": 0, "SetOnSipGetAccPwd(": 3, "SetOnSipGetAccPwdIp(": 4,
                "SetOnSipRegisterNotify(": 4}


class DocError(Exception):
    pass


class Value:
    """An expected value: a type number and, unless only the type is given, the value."""

    def __init__(self, text):
        t = text.strip()
        self.text = t
        if t in TYPE_NAMES:
            self.type, self.value, self.only_type = TYPE_NAMES[t], None, t != "null"
        elif t.lower() == "null":
            self.type, self.value, self.only_type = 0, None, False
        elif re.fullmatch(r"-?\d+", t):
            self.type, self.value, self.only_type = 2, int(t), False
        elif re.fullmatch(r"-?(\d+\.\d*|\.\d+)([eE][-+]?\d+)?|-?\d+[eE][-+]?\d+", t):
            self.type, self.value, self.only_type = 3, float(t), False
        elif len(t) >= 2 and t[0] == '"' and t[-1] == '"':
            self.type, self.value, self.only_type = 1, unquote(t[1:-1]), False
        else:
            raise DocError(f"not a value: {t}")

    def check(self, type_no, printed):
        """None when the captured type and Print text match, else what differs."""
        if type_no != self.type:
            got = next((k for k, v in TYPE_NAMES.items() if v == type_no), str(type_no))
            return f"{got} {printed!r}, not {self.text}"
        if self.only_type or self.type == 0:
            return None
        if self.type == 2 and printed.strip() != str(self.value):
            return f"{printed}, not {self.text}"
        if self.type == 3:
            try:
                ok = abs(float(printed) - self.value) <= 1e-9 * max(1.0, abs(self.value))
            except ValueError:
                ok = False
            if not ok:
                return f"{printed}, not {self.text}"
        if self.type == 1 and printed != self.value:
            return f"{printed!r}, not {self.text}"
        return None


def unquote(s):
    out, i = [], 0
    esc = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s) and s[i + 1] in esc:
            out.append(esc[s[i + 1]])
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def split_items(text):
    """The results of a "→" line: split at ", " and "; " outside code spans, quotes and
    brackets."""
    items, cur, i, tick, quote, depth = [], [], 0, False, False, 0
    while i < len(text):
        c = text[i]
        if c == "`" and not quote:
            tick = not tick
        elif c == '"' and not tick:
            if not (quote and text[i - 1] == "\\" and text[i - 2:i] != "\\\\"):
                quote = not quote
        elif not tick and not quote and c in "()":
            depth += 1 if c == "(" else -1
        if not tick and not quote and depth == 0 and c in ",;" and text[i + 1:i + 2] == " ":
            items.append("".join(cur))
            cur = []
            i += 2
            continue
        cur.append(c)
        i += 1
    items.append("".join(cur))
    return [s.strip() for s in items if s.strip()]


def strip_remark(item):
    """An item without its trailing remark in brackets (outside code spans and quotes)."""
    item = item.rstrip().rstrip(".")
    while item.endswith(")"):
        depth, i = 0, len(item) - 1
        while i >= 0:
            if item[i] == ")":
                depth += 1
            elif item[i] == "(":
                depth -= 1
                if depth == 0:
                    break
            i -= 1
        head = item[:i].rstrip()
        if i <= 0 or head.count("`") % 2 or head.count('"') % 2:
            break
        item = head.rstrip(".").rstrip()
    return item


class Result:
    """One item of a "→" line."""

    def __init__(self, text):
        self.text = text
        t = strip_remark(text)
        m = re.fullmatch(r"returns (.+)", t)
        if m:
            self.kind, self.what, self.value = "returns", None, Value(m.group(1))
            return
        m = re.fullmatch(r"prints nothing", t)
        if m:
            self.kind, self.what, self.value = "prints", None, ""
            return
        m = re.fullmatch(r"prints `([^`]*)`", t) or re.fullmatch(r'prints "(.*)"', t)
        if m:
            self.kind, self.what = "prints", None
            self.value = m.group(1) if t.startswith("prints `") else unquote(m.group(1))
            return
        m = re.fullmatch(r"`([^`]+)` gets a line containing (`[^`]*`|\".*\") for each call", t)
        if m:
            self.kind, self.what = "file-each-call", m.group(1)
            v = m.group(2)
            self.value = v[1:-1] if v.startswith("`") else unquote(v[1:-1])
            return
        m = re.fullmatch(r"`([^`]+)` (holds|contains) (`[^`]*`|\".*\")", t)
        if m:
            self.kind, self.what = "file-" + m.group(2), m.group(1)
            v = m.group(3)
            self.value = v[1:-1] if v.startswith("`") else unquote(v[1:-1])
            return
        m = re.fullmatch(r"`([^`]+)` exists", t)
        if m:
            self.kind, self.what, self.value = "file-exists", m.group(1), None
            return
        m = re.fullmatch(r"`([^`]+)` = (.+)", t)
        if m:
            self.kind, self.what, self.value = "var", m.group(1), Value(m.group(2))
            return
        raise DocError(f"cannot read the result {text!r}")


class Example:
    def __init__(self, where, title, code, results, in_call, one_line, service=False):
        self.where = where          # "docs/flow-language.md:123"
        self.title = title          # the keyword, or the section of a block
        self.code = code            # script lines
        self.results = results      # [Result]
        self.in_call = in_call      # runs on a SIP line (an example in a call, or a service)
        self.service = service      # a whole service, run as it stands
        self.one_line = one_line    # a keyword's "Example:" line (names get declared)
        self.keyword = title if one_line else None
        self.error = None           # what of the page's text could not be read

    def own_handler(self):
        """Whether the example's code has a hang-up handler of its own."""
        return any(re.match(r"\s*(OnDisconn|Close)\(\s*\)", c) for c in self.code)

    def script(self):
        """The script that runs the example and then prints each value to compare after MARK,
        and the number of its first example line. A service is its code as it stands. An example
        in a call runs in the call that WaitRing(1) answers; after its values the flow hangs up
        (unless the example has a handler of its own, which the wrapping's hang-up would run a
        second time), prints END and ends with return(0), so that its line takes no other call."""
        if self.service:
            return "\n".join(self.code) + "\n", 1
        head = []
        body = list(self.code)
        if self.one_line:
            head = declarations(self.code, self.keyword)
        if self.in_call:
            head.append("WaitRing(1)")
        lines = head + body
        first = len(head) + 1
        caps = [r for r in self.results if r.kind in ("returns", "var")]
        # A statement after the example's last: an if written without braces is ended only by
        # the statement that follows it.
        lines.append("__end = 0")
        if caps:
            lines.insert(-1, "__rv = _retVal")
            lines.append("__t = 0")
            for i, r in enumerate(caps):
                src = "__rv" if r.kind == "returns" else r.what
                lines.append(f"__v = {src};")
                lines.append("Type(__v, __t)")
                lines.append(f'Print("{MARK}{i}:" + __t + ":")')
                lines.append("Print(__v)")
        if self.in_call:
            if not self.own_handler():
                lines.append("Hangup()")
            lines += [f'Print("{END}")', "return(0)"]
        return "\n".join(lines) + "\n", first

    def check(self, printed, folder, calls=None):
        """What differs from the page, given the Print output, the example's folder and, for a
        service, the number of calls it took."""
        errors = []
        own, _, rest = printed.partition(MARK)
        captured = {}
        for part in (MARK + rest).split(MARK)[1:] if rest or printed.count(MARK) else []:
            m = re.match(r"(\d+):(-?\d+):(.*)", part, re.S)
            if m:
                captured[int(m.group(1))] = (int(m.group(2)), m.group(3))
        caps = [r for r in self.results if r.kind in ("returns", "var")]
        for i, r in enumerate(caps):
            if i not in captured:
                errors.append(f"{r.text}: the example did not run to its end")
                continue
            d = r.value.check(*captured[i])
            if d:
                errors.append(f"{r.text}: the program gives {d}")
        for r in self.results:
            if r.kind == "prints" and own != r.value:
                errors.append(f"{r.text}: the program prints {own!r}")
            elif r.kind.startswith("file-"):
                path = os.path.join(folder, r.what)
                if not os.path.exists(path):
                    errors.append(f"{r.text}: there is no {r.what}")
                    continue
                if r.kind == "file-exists":
                    continue
                with open(path, "rb") as f:
                    data = f.read().decode("gbk", "replace")
                if r.kind == "file-holds" and data != r.value:
                    errors.append(f"{r.text}: it holds {data!r}")
                if r.kind == "file-contains" and r.value not in data:
                    errors.append(f"{r.text}: it holds {data!r}")
                if r.kind == "file-each-call":
                    got = sum(1 for ln in data.splitlines() if r.value in ln)
                    if got != calls:
                        errors.append(f"{r.text}: {got} such lines for {calls} calls; it holds {data!r}")
        return errors


def compile_errors(folder, line=0):
    """The errors of the compile report that a line's flow left in folder (errmsg<line>.txt);
    the compiler writes only errors (warnings are only counted)."""
    path = os.path.join(folder, f"errmsg{line}.txt")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [ln for ln in f.read().decode("gbk", "replace").splitlines() if ln.startswith("[Error]")]


def declarations(code, keyword):
    """For a one-line example: "name = 0" for each variable it names, and an empty function for
    a keyword's function argument."""
    names, functions = [], {}
    if keyword in FUNCTION_ARG:
        m = re.search(r"\(\s*([A-Za-z_]\w*)", next((c for c in code if keyword in c), ""))
        if m:
            functions[m.group(1)] = FUNCTION_ARG[keyword]
    consts = set()
    for c in code:
        m = re.match(r"\s*const\s+(\w+)", c)
        if m:
            consts.add(m.group(1))
        bare = re.sub(r'"(\\.|[^"\\])*"', '""', c)
        bare = re.sub(r"//.*", "", bare)
        for name in re.findall(r"(?<![\w.])([A-Za-z_]\w*)(?!\w)(?!\s*\()", bare):
            if name not in FIXED and name not in consts and name not in functions and name not in names:
                names.append(name)
    out = [f"{n} = 0" for n in names]
    for fn, argc in functions.items():
        params = ", ".join(f"p{i}" for i in range(argc))
        out += [f"function {fn}({params})", "{", "}"]
    return out


def read_results(text):
    """The results of a "→" line, and what cannot be read of it (None when all can)."""
    try:
        return [Result(t) for t in split_items(text)], None
    except DocError as e:
        return [], str(e)


def read_examples(doc_path):
    """Every example of the page, in page order; one whose text cannot be read has its error."""
    with open(doc_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    rel = os.path.join("docs", os.path.basename(doc_path))
    examples, section, keyword = [], "", None
    i = 0
    while i < len(lines):
        ln = lines[i]
        head = re.match(r"^(#+) (.*)$", ln)
        if head:
            section = head.group(2)
            k = re.match(r"^#### `([^`]+)`", ln)
            keyword = k.group(1) if k else None
        fence = re.match(r"^```(\S*)\s*$", ln)
        if fence and fence.group(1):
            info = fence.group(1)
            start = i
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            code = lines[i + 1:j]
            i = j + 1
            if info not in ("hbs", "hbs-call", "hbs-service"):
                continue
            k = i
            while k < len(lines) and not lines[k].strip():
                k += 1
            ex = Example(f"{rel}:{start + 1}", keyword or section, code, [], info != "hbs", False,
                         info == "hbs-service")
            if k >= len(lines) or not lines[k].startswith("→ "):
                ex.error = "an example block without its \"→ \" line of results"
            else:
                ex.results, ex.error = read_results(lines[k][2:])
            each_call = [r.text for r in ex.results if r.kind == "file-each-call"]
            if ex.error:
                pass
            elif ex.service and (not each_call or len(each_call) != len(ex.results)):
                ex.error = "a service's results are what its calls leave in a file (\"gets a line containing\")"
            elif each_call and not ex.service:
                ex.error = f"only a service takes calls one after another: {each_call[0]}"
            examples.append(ex)
            continue
        ex = re.match(r"^Example( \(in a call\))?: (.*)$", ln)
        if ex and keyword:
            stmts, arrow, res = ex.group(2).partition(" → ")
            code = [m.group(1) for m in re.finditer(r"`([^`]+)`", stmts)]
            e = Example(f"{rel}:{i + 1}", keyword, code, [], bool(ex.group(1)), True)
            if not arrow:
                e.error = "an example without \" → \" and its results"
            elif not code or re.sub(r"`[^`]+`|\s|,|then", "", stmts):
                e.error = f"statements are code spans joined by \" then \": {stmts}"
            else:
                e.results, e.error = read_results(res)
            examples.append(e)
        elif ln.startswith("Example") and keyword:
            if not re.match(r"^Example( \(in a call\))?:$", ln):
                e = Example(f"{rel}:{i + 1}", keyword, [], [], False, True)
                e.error = "an example line must read \"Example: `...` → ...\""
                examples.append(e)
        i += 1
    return examples
