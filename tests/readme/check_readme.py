#!/usr/bin/env python3
"""Runs every `$` command of the README's console examples and compares what it prints with
what the README shows, so that the examples stay true.

Usage: check_readme.py README BUILD_DIR [--update]

With --update the README's example outputs are replaced by what the commands print now.

The commands run one after another in one bash, so variables set by one reach the next, from
a folder that looks like the source tree with BUILD_DIR as its build/. Standard error is shown with standard output, as on a terminal. Before
comparing, both sides have their wall times and the plug-in's folder replaced by placeholders.
"""
import os
import re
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


def stage(source, build, root):
    """The source tree's entries, its build/ being BUILD_DIR."""
    tree = os.path.join(root, 'project')
    os.mkdir(tree)
    for name in os.listdir(source):
        if name != 'build':
            os.symlink(os.path.join(source, name), os.path.join(tree, name))
    os.symlink(os.path.abspath(build), os.path.join(tree, 'build'))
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
        env = dict(os.environ, PATH='/usr/bin:/bin:' + os.environ.get('PATH', ''))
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
