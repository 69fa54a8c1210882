#!/usr/bin/env python3
"""The unity-name checker on small trees: names that only compile while two files land in
different batches are reported with their target and files; what a batch can hold twice is not."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, '..', '..', 'tools', 'check_unity_names.py')

CLEAN_A = '''#include "a/a.h"
namespace ql::a {
namespace {
constexpr const char* LOG_TARGET = "a::one";
struct Forward;
using json = int;
int one_helper(int x) { return x + 1; }
}  // namespace
int one(int x) { return one_helper(x); }
}  // namespace ql::a
'''
CLEAN_B = '''namespace ql::a {
namespace {
constexpr const char* LOG_TARGET = "a::two";
struct Forward;
using json = int;
const char* label = "{ not a brace }";
int two_helper(int x) { return x * 2; }
}  // namespace
const char* to_string(int) { return "two"; }
TEST(Two, Runs) { two_helper(1); }
}  // namespace ql::a
'''


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


class CheckUnityNamesTest(unittest.TestCase):
    def run_checker(self, files):
        with tempfile.TemporaryDirectory() as root:
            write(root, 'src/a/CMakeLists.txt', 'ql_subsystem(a)\n')
            write(root, 'src/a/one.cpp', CLEAN_A)
            write(root, 'src/a/two.cpp', CLEAN_B)
            for rel, text in files.items():
                write(root, rel, text)
            done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_cases(self):
        cases = [
            # (what, extra files, exit code, texts the report must hold)
            ('distinct helpers, exempt and harmless repeats', {}, 0, ['defined twice in one target: 0']),
            ('one helper name in two anonymous namespaces',
             {'src/a/three.cpp': 'namespace ql::a {\nnamespace {\nint one_helper(float x) { return 0; }\n}\n}\n'},
             1, ['src/a: ql::a::one_helper in src/a/one.cpp, src/a/three.cpp']),
            ('a static function and a namespace constant',
             {'src/a/three.cpp': 'namespace ql::a {\nstatic int two_helper() { return 1; }\n'
                                 'constexpr int RATE = 16000;\n}\n',
              'src/a/sub/four.cpp': 'namespace ql::a {\nconstexpr int RATE = 48000;\n}\n'},
             1, ['ql::a::two_helper in src/a/three.cpp, src/a/two.cpp', 'ql::a::RATE in src/a/sub/four.cpp, src/a/three.cpp']),
            ('the same name in another folder or another namespace',
             {'src/b/CMakeLists.txt': 'ql_subsystem(b)\n',
              'src/b/one.cpp': 'namespace ql::a {\nnamespace {\nint one_helper(int) { return 0; }\n}\n}\n',
              'src/a/three.cpp': 'namespace ql::other {\nnamespace {\nint one_helper(int) { return 0; }\n}\n}\n'},
             0, ['defined twice in one target: 0']),
            ('a test program names its files',
             {'tests/a/CMakeLists.txt': 'ql_test(a_test SOURCES x_test.cpp y_test.cpp LIBS z)\n',
              'tests/a/x_test.cpp': 'namespace {\nstruct Fixture {};\n}\n',
              'tests/a/y_test.cpp': 'namespace {\nstruct Fixture { int n; };\n}\n'},
             1, ['tests/a:a_test: Fixture in tests/a/x_test.cpp, tests/a/y_test.cpp']),
        ]
        for what, files, code, texts in cases:
            with self.subTest(what):
                got_code, out = self.run_checker(files)
                self.assertEqual(got_code, code, out)
                for text in texts:
                    self.assertIn(text, out)


if __name__ == '__main__':
    unittest.main()
