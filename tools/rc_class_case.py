#!/usr/bin/env python3
"""Gives control class names in a compiled .res file their registered spelling again.

windres stores the class name of every CONTROL statement in capitals ("MSCTLS_PROGRESS32").
Windows looks classes up without regard to case, so the program works either way, but the
template should carry the name as the class is registered. Usage: rc_class_case.py IN OUT
"""
import sys

CLASSES = ["msctls_progress32"]


def main():
    source, target = sys.argv[1:3]
    with open(source, "rb") as res:
        data = res.read()
    for name in CLASSES:
        # Class names are zero-terminated UTF-16 strings inside the dialog templates.
        data = data.replace((name.upper() + "\0").encode("utf-16-le"), (name + "\0").encode("utf-16-le"))
    with open(target, "wb") as res:
        res.write(data)


if __name__ == "__main__":
    main()
