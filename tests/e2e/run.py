#!/usr/bin/python3
"""Runs end-to-end test modules: run.py --bin BUILD/bin test_module [test_module...]"""
import argparse
import os
import sys
import unittest


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="folder of the built programs")
    ap.add_argument("modules", nargs="+")
    a = ap.parse_args()
    os.environ["E2E_BIN"] = os.path.abspath(a.bin)
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    suite = unittest.defaultTestLoader.loadTestsFromNames(a.modules)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
