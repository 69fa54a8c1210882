#!/usr/bin/env python3
"""The layer checker on a two-folder tree: it passes the tree as it is, and fails, naming the file
and line, once the tree is changed in one of the ways the order forbids: an include that runs
upward, or a declaration whose only definition lives in a folder above it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, '..', '..', 'tools', 'check_layers.py')
FIXTURE = os.path.join(HERE, 'fixtures', 'tree')


def append(path, text):
    with open(path, 'a', encoding='utf-8') as f:
        f.write(text)


class CheckLayersTest(unittest.TestCase):
    def run_checker(self, change):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, 'src')
            shutil.copytree(FIXTURE, src)
            change(src)
            done = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
            return done.returncode, done.stdout.replace(src + os.sep, '')

    def test_cases(self):
        cases = [
            # (what, change, exit code, texts the report must hold)
            ('tree as it is', lambda src: None, 0, ['keeps the order']),
            ('upward include in a source',
             lambda src: append(os.path.join(src, 'low', 'base.cpp'), '#include "high/user.h"\n'),
             1, ['low/base.cpp:4: low includes "high/user.h", but high stands above low']),
            ('upward include in a header, spaced directive',
             lambda src: append(os.path.join(src, 'low', 'base.h'), '#  include "high/user.h"\n'),
             1, ['low/base.h:3: low includes "high/user.h"']),
            ('folder missing from the order',
             lambda src: os.makedirs(os.path.join(src, 'extra')),
             1, ["folder 'extra' has no place in the order"]),
            ('folder listed twice',
             lambda src: append(os.path.join(src, 'LAYERS'), 'low\n'),
             1, ["LAYERS:4: 'low' is listed twice"]),
            ('a lower header declares what only a higher folder defines',
             lambda src: (append(os.path.join(src, 'low', 'base.h'),
                                 'namespace ql::high {\nbool paused();\nextern int LEVEL;\n}\n'),
                          append(os.path.join(src, 'high', 'user.cpp'),
                                 'namespace ql {\nbool high::paused() { return false; }\n}\n'
                                 'namespace ql::high {\nint LEVEL = 0;\n}\n')),
             1, ['low/base.h:4: low declares ql::high::paused, which',
                 'low/base.h:5: low declares ql::high::LEVEL, which']),
            ('a declaration defined in its own folder or below',
             lambda src: (append(os.path.join(src, 'high', 'user.h'), 'namespace ql {\nint twice();\n}\n'),
                          append(os.path.join(src, 'low', 'base.cpp'), 'namespace ql {\nint twice() { return 2; }\n}\n')),
             0, ['keeps the order']),
            ('system header and missing file are not folders',
             lambda src: append(os.path.join(src, 'low', 'base.cpp'),
                                '#include <high/user.h>\n#include "high/generated.h"\n'),
             0, ['keeps the order']),
        ]
        for what, change, code, texts in cases:
            with self.subTest(what):
                got_code, out = self.run_checker(change)
                self.assertEqual(got_code, code, out)
                for text in texts:
                    self.assertIn(text, out)

    def test_missing_order_is_an_error(self):
        code, out = self.run_checker(lambda src: os.remove(os.path.join(src, 'LAYERS')))
        self.assertEqual(code, 1)
        self.assertIn('cannot read the order of layers', out)


if __name__ == '__main__':
    unittest.main()
