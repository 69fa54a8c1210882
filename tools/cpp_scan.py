"""A small reader of C++ sources for the tree checks: the statements a file makes at namespace
scope, with the namespace they stand in. It reads tokens, not a grammar: enough for the shapes
this tree writes (functions, variables, types at namespace scope), not a compiler."""
import re

TOKEN = re.compile(r'''
    (?P<raw>R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)")
  | (?P<str>"(?:\\.|[^"\\\n])*")
  | (?P<chr>'(?:\\.|[^'\\\n])+')
  | (?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)
  | (?P<pp>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<num>\d[\w.']*)
  | (?P<scope>::)
  | (?P<punct>[{}()\[\];=<>,:~*&])
  | (?P<other>\S)
''', re.VERBOSE | re.MULTILINE)

KEYWORDS = {
    'if', 'for', 'while', 'switch', 'return', 'sizeof', 'alignof', 'decltype', 'noexcept', 'operator',
    'static_assert', 'requires', 'throw', 'new', 'delete', 'catch', 'template', 'typename',
}


class Statement:
    """One namespace-scope statement up to its '{', ';' or (for a variable) '='."""

    def __init__(self, words, end, namespace, anonymous, line):
        self.words = words          # its tokens, literals as '""'
        self.end = end              # '{', ';' or '='
        self.namespace = namespace  # 'ql::audio' ('' at file scope); anonymous levels left out
        self.anonymous = anonymous  # inside an anonymous namespace
        self.line = line            # where it starts


def tokens(text):
    """(kind, text, line) of each token; comments and preprocessor lines dropped."""
    line = 1
    last = 0
    for m in TOKEN.finditer(text):
        line += text.count('\n', last, m.start())
        last = m.start()
        kind = m.lastgroup
        if kind in ('comment', 'pp', 'delim'):
            continue
        if kind in ('raw', 'str', 'chr'):
            yield 'literal', '""', line
        else:
            yield kind, m.group(kind), line


def statements(text):
    """Every statement at namespace scope, in order. A variable's initializer and every body
    (function, class, initializer braces) are skipped."""
    stack = []  # per open brace: namespace name ('' when anonymous), or None for any other brace
    words, start = [], 0
    skipping = False  # inside a namespace-scope initializer, until its ';'
    pending_namespace = None

    def made(end):
        names = [n for n in stack if n]
        return Statement(words + [end], end, '::'.join(names), any(n == '' for n in stack), start)

    for kind, tok, line in tokens(text):
        at_namespace_scope = all(n is not None for n in stack)
        if tok == '{':
            if pending_namespace is not None:
                stack.append(pending_namespace)
                pending_namespace = None
                words = []
                continue
            if at_namespace_scope and not skipping and words:
                yield made('{')
            stack.append(None)
            words = []
            continue
        if tok == '}':
            if stack:
                stack.pop()
            if not skipping:
                words = []
            continue
        if not at_namespace_scope:
            continue
        if tok == 'namespace' and not words and not skipping:
            pending_namespace = ''
            continue
        if pending_namespace is not None:
            if kind == 'ident' or tok == '::':
                pending_namespace += tok
            elif tok in ('=', ';'):
                pending_namespace = None  # an alias or a using-directive
                words = []
            continue
        if tok == ';':
            if not skipping and words:
                yield made(';')
            words = []
            skipping = False
            continue
        if skipping:
            continue
        if not words:
            start = line
        words.append(tok)
        if tok == '=' and len(words) > 1 and words[0] != 'using' and depth_zero(words):
            words.pop()
            yield made('=')
            skipping = True


def depth_zero(words):
    """Whether the last token stands outside every '(' and '<' of the statement."""
    parens = angles = 0
    for w in words[:-1]:
        parens += (w == '(') - (w == ')')
        angles += (w == '<') - (w == '>')
    return parens <= 0 and angles <= 0


def strip_template(words):
    while words[:1] == ['template']:  # template <...>: skip the parameter list
        depth, i = 0, 1
        while i < len(words):
            depth += words[i] == '<'
            depth -= words[i] == '>'
            i += 1
            if depth == 0:
                break
        words = words[i:]
    return words


def declared(statement):
    """What a statement declares: (kind, qualifiers, name) with kind 'function', 'variable' or
    'type' and qualifiers the 'a::b' written before the name; None when it declares nothing
    this reader knows (aliases, macros' uses, friends, namespaces)."""
    words = strip_template(statement.words)
    if not words or words[0] in ('namespace', 'friend', 'typedef', 'using', '""'):
        return None
    if words[0] in ('struct', 'class', 'union', 'enum'):
        if statement.end != '{':
            return None  # a declaration only, or a variable of the type
        rest = [w for w in words[1:-1] if w not in ('class', 'struct', 'final', 'alignas')]
        if len(rest) > 1 and rest[1] == '::':
            return None  # a nested type defined outside its class
        return ('type', '', rest[0]) if rest and re.match(r'[A-Za-z_]', rest[0]) else None
    angles = 0
    for i, w in enumerate(words):
        if w == '<':
            angles += 1
        elif w == '>':
            angles = max(0, angles - 1)
        elif angles == 0 and w in ('(', '=', '{', '[', ';'):
            if i == 0:
                return None
            name = words[i - 1]
            if not re.match(r'[A-Za-z_]\w*$', name) or name in KEYWORDS:
                return None
            if i >= 2 and words[i - 2] in ('~', 'operator'):
                return None
            qualifiers = []
            j = i - 2
            while j >= 1 and words[j] == '::' and re.match(r'[A-Za-z_]\w*$', words[j - 1]):
                qualifiers.insert(0, words[j - 1])
                j -= 2
            if w == '(':
                if re.match(r'[A-Z][A-Z0-9_]*$', name):
                    return None  # a macro's use (TEST, TEST_F, …), not a definition
                return 'function', '::'.join(qualifiers), name
            return 'variable', '::'.join(qualifiers), name
    return None


def has_internal_linkage(statement, what):
    """Internal by itself: static, or (for a variable) a constant that is not inline or extern."""
    words = strip_template(statement.words)
    kind = what[0]
    if kind == 'type':
        return True  # a type defined twice in one scope clashes whatever its linkage
    head = words[:words.index(what[2])] if what[2] in words else words
    if 'static' in head:
        return True
    if kind == 'variable':
        return ('constexpr' in head or 'const' in head[:2]) and 'inline' not in head and 'extern' not in head
    return False
