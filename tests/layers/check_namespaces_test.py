#!/usr/bin/env python3
"""The namespace checker on a small tree: it passes files that stand in their folder's namespace
(nested folders and namespaces included, with the things that are not a file's own: forward
declarations, aliases, specialisations), and names each file that defines or declares something in
another folder's namespace. The exceptions list is honoured and cannot go stale."""
import importlib.util
import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    'check_namespaces', os.path.join(HERE, '..', '..', 'tools', 'check_namespaces.py'))
checker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checker)

AGREEING = {
    'low/base.h': 'namespace ql::other { struct Peer; }\n'
                  'namespace ql::low {\nusing other::Peer;\nusing Count = int;\nint count();\n'
                  'struct Box { int n = 0; };\n}\n'
                  'namespace ql::other {\ntemplate <>\nstruct Codec<low::Box> { static int n(); };\n}\n'
                  'namespace std {\ntemplate <> struct hash<ql::low::Box> { size_t operator()(int) const; };\n}\n',
    'low/base.cpp': '#include "low/base.h"\nnamespace ql::low {\nnamespace {\nint helper() { return 1; }\n}\n'
                    'int count() { return helper(); }\n}\n'
                    'namespace ql {\nint low::Box_size() { return 1; }\n}\n'
                    'extern "C" int entry_point() { return 0; }\n',
    'low/deep/part.h': 'namespace ql::low::deep {\nclass Part {\npublic:\n  void run();\n};\n}\n',
    'low/deep/part.cpp': 'namespace ql::low::deep {\nvoid Part::run() {}\n}\n',
    'main.cpp': 'namespace ql::anything { int main_helper(); }\nint main() { return 0; }\n',
}


def run(files, exceptions=None):
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in files.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        saved = checker.EXCEPTIONS
        checker.EXCEPTIONS = exceptions or {}
        out = io.StringIO()
        try:
            with redirect_stdout(out):
                code = checker.main(['check_namespaces.py', tmp])
        finally:
            checker.EXCEPTIONS = saved
        return code, out.getvalue().replace(tmp + os.sep, '')


class CheckNamespacesTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what, extra files, exit code, texts the report must hold)
            ('tree as it is', {}, 0, ['every file of']),
            ('a type in another folder\'s namespace',
             {'low/stray.h': 'namespace ql::high {\nstruct Stray {};\n}\n'},
             1, ["low/stray.h:2: defines Stray in ql::high, but the folder's namespace is ql::low"]),
            ('a function declared in another namespace, counted with the rest',
             {'low/deep/other.h': 'namespace ql::low::deep { int fine(); }\n'
                                  'namespace ql::high {\nint one();\nint two();\n}\n'},
             1, ["low/deep/other.h:3: defines one in ql::high (and 1 more), but the folder's namespace is ql::low"]),
            ('a qualified definition that lands in another namespace',
             {'low/reach.cpp': 'namespace ql {\nint high::reach() { return 0; }\n}\n'},
             1, ["low/reach.cpp:2: defines reach in ql,"]),
            ('plain ql is not the folder\'s namespace',
             {'low/loose.cpp': 'namespace ql {\nnamespace {\nconstexpr int LOOSE = 1;\n}\n}\n'},
             1, ["low/loose.cpp:3: defines LOOSE in ql,"]),
            ('a namespace that only starts like the folder\'s',
             {'low/near.h': 'namespace ql::lower {\nint near();\n}\n'},
             1, ["low/near.h:2: defines near in ql::lower,"]),
        ]
        for what, extra, code, texts in cases:
            with self.subTest(what):
                got_code, out = run({**AGREEING, **extra})
                self.assertEqual(got_code, code, out)
                for text in texts:
                    self.assertIn(text, out)

    def test_exceptions_are_honoured_and_cannot_go_stale(self):
        stray = {'low/stray.h': 'namespace ql::high {\nstruct Stray {};\n}\n',
                 'low/deep/odd.h': 'namespace ql {\nint odd();\n}\n'}
        code, out = run({**AGREEING, **stray}, {'low/stray.h': 'kept', 'low/deep/': 'kept'})
        self.assertEqual(code, 0, out)
        code, out = run(AGREEING, {'low/stray.h': 'kept'})
        self.assertEqual(code, 1, out)
        self.assertIn('low/stray.h: listed as an exception, but nothing there', out)


if __name__ == '__main__':
    unittest.main()
