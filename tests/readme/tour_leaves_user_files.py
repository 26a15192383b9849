#!/usr/bin/env python3
"""Checks that the README's tour, run by its check, leaves a user's files alone.

Usage: tour_leaves_user_files.py SOURCE_DIR BUILD_DIR

Makes a user's checkout of the project (a git checkout of its files, its build/ being
BUILD_DIR's entries by link, with a plug-ins folder of its own), plants files of the user's
where the tour writes (its scratch folder, the root where tours used to write, the plug-in the
tour builds), runs check_readme.py on it, and checks that it passes and that every file of the
checkout is as it was, none added or removed.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_readme  # noqa: E402

# Files of the user's own, where the tour writes its own under those names.
PLANTED = [
    'tour/my_solver.cpp', 'tour/runs.jsonl', 'tour/bench.jsonl', 'tour/res.0.jsonl',
    'tour/compare.jsonl', 'tour/report.html', 'my_solver.cpp', 'runs.jsonl', 'bench.jsonl',
    'compare.jsonl', 'report.html', 'mine.jsonl', 'build/plugins/libmy_solver.so',
]


def checkout(source, build, user):
    for name in check_readme.source_files(source):
        origin = os.path.join(source, name)
        if os.path.lexists(origin):
            copy = os.path.join(user, name)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(origin, 'rb') as f, open(copy, 'wb') as g:
                g.write(f.read())
            os.chmod(copy, os.stat(origin).st_mode)
    subprocess.run(['git', '-C', user, 'init', '-q'], check=True)
    subprocess.run(['git', '-C', user, 'add', '-A'], check=True)
    os.makedirs(os.path.join(user, 'build', 'plugins'))
    for name in os.listdir(build):
        if name != 'plugins':
            os.symlink(os.path.join(build, name), os.path.join(user, 'build', name))
    for name in PLANTED:
        path = os.path.join(user, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write('the user\'s own ' + name + '\n')


def snapshot(user):
    """Every entry under `user` with what it holds; links are not followed."""
    entries = {}
    for folder, folders, names in os.walk(user):
        for name in folders + names:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, user)
            if os.path.islink(path):
                entries[key] = 'link to ' + os.readlink(path)
                if name in folders:
                    folders.remove(name)
            elif os.path.isfile(path):
                with open(path, 'rb') as f:
                    entries[key] = hashlib.sha256(f.read()).hexdigest()
            else:
                entries[key] = 'folder'
    return entries


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as root:
        user = os.path.join(root, 'checkout')
        checkout(source, build, user)
        before = snapshot(user)
        ran = subprocess.run([sys.executable, os.path.join(HERE, 'check_readme.py'),
                              os.path.join(user, 'README.md'), os.path.join(user, 'build')],
                             capture_output=True, text=True)
        after = snapshot(user)
    failures = 0
    if ran.returncode != 0:
        failures += 1
        print('the README check failed beside the planted files:\n' + ran.stdout + ran.stderr)
    for name in sorted(set(before) | set(after)):
        if before.get(name) != after.get(name):
            failures += 1
            print('%s: %s before, %s after' % (name, before.get(name, 'absent'),
                                                after.get(name, 'absent')))
    print('%d planted files, %d entries of the checkout, %d changed'
          % (len(PLANTED), len(before), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
