#!/usr/bin/env python3
"""Runs every `$` command of the README's console examples and compares what it prints with
what the README shows, so that the examples stay true.

Usage: check_readme.py README BUILD_DIR [--update]

With --update the README's example outputs are replaced by what the commands print now.

The commands run one after another in one bash, so variables set by one reach the next, in a
staged copy of the project that shares nothing writable with it: the project's own files
(those git tracks, or all but its builds and the tour's folder) are copied, and so is what the
tour runs from BUILD_DIR, into a build/ of the stage's own, where the tour builds its
plug-ins; the build's CMake files are read through links (installing its kaz package, CMake
rewrites its install_manifest.txt). No file of the user's can be read, replaced or stand in
the way. Standard error is shown with standard output, as on a terminal. Before comparing,
both sides have their wall times and the plug-in's folder replaced by placeholders.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

# What changes from run to run or machine to machine, and stands for the same thing.
NORMALISE = [
    (re.compile(r'(?:/[^\s"/]+)+/build/'), '…/build/'),
    (re.compile(r'"wall_seconds":[0-9.e-]+'), '"wall_seconds":T'),
    (re.compile(r'in [0-9.]+ s\b'), 'in T s'),
    (re.compile(r'[0-9.]+ instances per second'), 'R instances per second'),
    (re.compile(r'wall time: [0-9.e+-]+x'), 'wall time: Wx'),
    # What the kernel offers the sandbox varies by machine.
    (re.compile(r'"sandbox":\[[^\]]*\]'), '"sandbox":[…]'),
]


def normalise(text):
    for pattern, replacement in NORMALISE:
        text = pattern.sub(replacement, text)
    return text


def console_examples(readme):
    """[(line number, command, expected output)] of every ```console block."""
    examples, block, command = [], None, None
    for number, line in enumerate(open(readme, encoding='utf-8').read().split('\n'), 1):
        line = line.rstrip('\n')
        if block is None:
            if line.strip() == '```console':
                block = []
            continue
        if line.strip() == '```' or line.startswith('$ '):
            if command:
                examples.append((command[0], command[1], '\n'.join(block)))
            block, command = [], None
            if line.startswith('$ '):
                command = (number, line[2:])
            else:
                block = None
            continue
        block.append(line)
    return examples


# The tour's scratch folder, made by its first example.
TOUR = 'tour'
# What the tour runs from the build, copied into the stage's build/ (where it also builds its
# plug-ins); and what scripts/build_plugin.sh reads to install the build's kaz package, by link.
BUILD_COPIED = ['bin/kaz', 'lib/*.so', 'python/kaz']
BUILD_LINKED = ['CMakeCache.txt', 'cmake_install.cmake']


def source_files(source):
    """The project's own files, relative to `source`: those git tracks in a checkout, else all
    but the builds and the tour's folder."""
    try:
        top = subprocess.run(['git', '-C', source, 'rev-parse', '--show-toplevel'],
                             capture_output=True, text=True, check=True).stdout.strip()
        if os.path.realpath(top) == os.path.realpath(source):
            listed = subprocess.run(['git', '-C', source, 'ls-files', '-z'],
                                    capture_output=True, check=True).stdout
            return [name for name in listed.decode().split('\0') if name]
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for folder, folders, names in os.walk(source):
        if folder == source:
            folders[:] = [f for f in folders
                          if not (f.startswith('build') or f in (TOUR, '.git'))]
        files += [os.path.relpath(os.path.join(folder, n), source) for n in names]
    return files


def stage(source, build, root):
    """A copy of the project's own files, with a build/ of BUILD_DIR's BUILD_COPIED, copied,
    and BUILD_LINKED."""
    tree = os.path.join(root, 'project')
    for name in source_files(source):
        origin = os.path.join(source, name)
        if not os.path.lexists(origin):  # tracked, but removed in the working tree
            continue
        copy = os.path.join(tree, name)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(origin, copy, follow_symlinks=False)
    staged_build = os.path.join(tree, 'build')
    build = os.path.abspath(build)
    for pattern in BUILD_COPIED:
        for origin in glob.glob(os.path.join(build, pattern)):
            copy = os.path.join(staged_build, os.path.relpath(origin, build))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            if os.path.isdir(origin):
                shutil.copytree(origin, copy, symlinks=True)
            else:
                shutil.copy2(origin, copy)
    for name in BUILD_LINKED:
        os.symlink(os.path.join(build, name), os.path.join(staged_build, name))
    return tree


def update(readme, outputs):
    """The README with the output after each command (at its line number) replaced."""
    lines = open(readme, encoding='utf-8').read().split('\n')
    out, skipping = [], False
    for number, line in enumerate(lines, 1):
        if skipping and (line.startswith('$ ') or line.strip() == '```'):
            skipping = False
        if skipping:
            continue
        out.append(line)
        if number in outputs:
            if outputs[number]:
                out.extend(outputs[number].split('\n'))
            skipping = True
    with open(readme, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out))


def main():
    readme, build = sys.argv[1], sys.argv[2]
    updating = sys.argv[3:] == ['--update']
    outputs = {}
    source = os.path.dirname(os.path.abspath(readme))
    examples = console_examples(readme)
    if not examples:
        print('no console examples in', readme)
        return 1
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        tree = stage(source, build, root)
        # The system's own programs first, as on a Debian machine without other installs.
        env = dict(os.environ, PATH='/usr/bin:/bin:' + os.environ.get('PATH', ''),
                   PYTHONDONTWRITEBYTECODE='1')
        shell = subprocess.Popen(['bash', '--norc', '--noprofile'], cwd=tree, text=True, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, bufsize=1)
        marker = '--- end of command ---'
        for number, command, expected in examples:
            shell.stdin.write('{ ' + command + '\n} 2>&1\necho; echo "' + marker + '"\n')
            shell.stdin.flush()
            lines = []
            for line in shell.stdout:
                if line.rstrip('\n') == marker:
                    break
                lines.append(line)
            got = ''.join(lines)
            got = got[:-1] if got.endswith('\n') else got  # the echo's line feed
            got = got.rstrip('\n')
            outputs[number] = got
            if normalise(got) != normalise(expected.rstrip('\n')):
                failures += 1
                print('README line %d: $ %s\n--- the README shows:\n%s\n--- it prints:\n%s\n'
                      % (number, command, expected, got))
        shell.stdin.close()
        shell.wait()
    if updating:
        update(readme, outputs)
        print('%d console commands, %d outputs rewritten' % (len(examples), failures))
        return 0
    print('%d console commands, %d differ' % (len(examples), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
