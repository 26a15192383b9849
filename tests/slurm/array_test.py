#!/usr/bin/env python3
"""The job scripts of scripts/slurm/ on a real single-node Slurm (single_node.py): a bench run
submitted as an array of 4 tasks with its merge step (submit.sh); one task cancelled mid-run
and one sent the SIGTERM of the time limit's margin; the merge naming what they lack; the two
submitted again and finishing only that; and the merge making exactly the lines of the same
run made at once, apart from wall_seconds, which kaz verify then accepts, also a share per task
of an array (verify-array.sh), whose task of a changed line alone fails.

Usage: array_test.py KAZ SOURCE_DIR
Exit status 0 when it holds, 1 when it does not, 77 (skipped) only when the daemons cannot run
here, saying why.
"""
import json
import os
import subprocess
import sys
import time
import traceback

from single_node import NotAvailable, SingleNodeSlurm

SKIPPED = 77
BENCH = ['--track', 'num_items=1000,density=25', '--seeds', '240']


def lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def without_wall_time(records):
    return [{k: v for k, v in r.items() if k != 'wall_seconds'} for r in records]


def line_count(path):
    try:
        with open(path, 'rb') as f:
            return f.read().count(b'\n')
    except FileNotFoundError:
        return 0


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


def run(slurm, kaz, scripts):
    work = os.path.join(slurm.scratch, 'work')
    results = os.path.join(work, 'results')  # made by the tasks
    env = {'KAZ': kaz, 'KAZ_RESULTS': results}

    whole = os.path.join(work, 'whole.jsonl')
    subprocess.run([kaz, 'bench'] + BENCH + ['--jobs', '4', '--out', whole], check=True,
                   capture_output=True)

    # An array of 4 one-CPU tasks and its merge, which waits for all of them.
    submitted = slurm.run([os.path.join(scripts, 'submit.sh'), '4', '--cpus-per-task=1',
                           '--output=' + os.path.join(work, 'task.%a.log'), '--'] + BENCH,
                          env).split()
    check(submitted[0] == 'array' and submitted[2] == 'merge', 'submit.sh printed %s' % submitted)
    array, merge = submitted[1], submitted[3]

    # Once tasks 1 and 2 have written some lines: task 1 cancelled, and task 2 sent the SIGTERM
    # that --signal=B:TERM@120 sends its batch shell before the time limit, which kaz, exec'd,
    # gets itself: it stops with its finished lines and its summary, exit status 130.
    shard = {t: os.path.join(results, 'bench.%d.jsonl' % t) for t in (1, 2)}
    deadline = time.monotonic() + 120
    while (min(line_count(shard[1]), line_count(shard[2])) < 10 and
           time.monotonic() < deadline):
        time.sleep(0.01)
    check(min(line_count(shard[1]), line_count(shard[2])) >= 10,
          'tasks 1 and 2 wrote no lines: %s' % slurm.jobs(array))
    slurm.run(['scancel', array + '_1'])
    slurm.run(['scancel', '--batch', '--signal=TERM', array + '_2'])
    states = slurm.wait(array)
    check(states == {array + '_0': 'COMPLETED', array + '_1': 'CANCELLED',
                     array + '_2': 'FAILED', array + '_3': 'COMPLETED'},
          'the array ended %s' % states)
    cut = {}
    for task in (1, 2):
        cut[task] = line_count(shard[task])
        check(0 < cut[task] < 60, 'task %d was stopped with %d of its 60 lines' % (task, cut[task]))
        with open(shard[task], 'rb') as f:
            check(f.read().endswith(b'\n'), 'task %d left an unfinished line' % task)
    log = open(os.path.join(work, 'task.2.log')).read()
    check('kaz bench: interrupted after' in log, 'task 2 said: ' + log)

    # The merge step ran after them, and named what they lack.
    merged_state = slurm.wait(merge)
    check(list(merged_state.values()) == ['FAILED'], 'the first merge ended %s' % merged_state)
    log = open(os.path.join(slurm.scratch, 'kaz-merge.%s.log' % merge)).read()
    for task in (1, 2):
        check('kaz merge: shard %d/4: %d indices have no line:' % (task, 60 - cut[task]) in log,
              'the first merge said: ' + log)
    check(not os.path.exists(os.path.join(results, 'bench.jsonl')), 'an incomplete merge wrote')

    # Tasks 1 and 2 again finish only what their files lack; then the merge step holds.
    again = slurm.sbatch(['--array=1,2', '--cpus-per-task=1',
                          '--output=' + os.path.join(work, 'again.%a.log'),
                          os.path.join(scripts, 'bench-array.sh')] + BENCH,
                         dict(env, KAZ_SHARDS='4'))
    states = slurm.wait(again)
    check(sorted(states.values()) == ['COMPLETED', 'COMPLETED'], 'tasks again ended %s' % states)
    for task in (1, 2):
        log = open(os.path.join(work, 'again.%d.log' % task)).read()
        check('--resume: %d lines of this run kept' % cut[task] in log and
              ', %d to run' % (60 - cut[task]) in log, 'task %d again said: %s' % (task, log))
    merge = slurm.sbatch([os.path.join(scripts, 'merge.sh')], env)
    merged_state = slurm.wait(merge)
    log = open(os.path.join(slurm.scratch, 'kaz-merge.%s.log' % merge)).read()
    check(list(merged_state.values()) == ['COMPLETED'],
          'the merge ended %s: %s' % (merged_state, log))
    check('kaz merge: 240 of 240 instances, 240 lines from 4 files' in log, 'merge said: ' + log)
    check('kaz verify: 240 of 240 lines: 240 agree' in log, 'verify said: ' + log)

    merged = lines(os.path.join(results, 'bench.jsonl'))
    check(without_wall_time(merged) == without_wall_time(lines(whole)),
          'the merged lines are not those of the whole run')
    summary = json.load(open(os.path.join(results, 'summary.json')))
    check(summary['complete'] is True and summary['plugins'][0]['lines'] == 240,
          'summary.json: %s' % summary)

    # The merged lines verified a share per task; a line changed is found by its task alone.
    verify = os.path.join(scripts, 'verify-array.sh')
    checked = slurm.sbatch(['--array=0-3', '--cpus-per-task=1',
                            '--output=' + os.path.join(work, 'verify.%a.log'), verify], env)
    states = slurm.wait(checked)
    check(sorted(states.values()) == ['COMPLETED'] * 4, 'verify-array.sh ended %s' % states)
    for task in range(4):
        log = open(os.path.join(work, 'verify.%d.log' % task)).read()
        check('kaz verify: 60 of 60 lines: 60 agree' in log, 'verify task %d: %s' % (task, log))
    merged[5]['value'] += 1
    with open(os.path.join(results, 'bench.jsonl'), 'w') as f:
        f.write(''.join(json.dumps(line) + '\n' for line in merged))
    checked = slurm.sbatch(['--array=0-3', '--cpus-per-task=1',
                            '--output=' + os.path.join(work, 'changed.%a.log'), verify], env)
    states = slurm.wait(checked)
    check(states == {checked + '_0': 'COMPLETED', checked + '_1': 'FAILED',
                     checked + '_2': 'COMPLETED', checked + '_3': 'COMPLETED'},
          'verify-array.sh of a changed line ended %s' % states)
    log = open(os.path.join(work, 'changed.1.log')).read()
    check('"index":5,"field":"value"' in log and '1 differ' in log, 'verify task 1 said: ' + log)


def main():
    kaz, source = sys.argv[1], sys.argv[2]
    scripts = os.path.join(source, 'scripts', 'slurm')
    try:
        with SingleNodeSlurm(cpus=4) as slurm:
            try:
                run(slurm, kaz, scripts)
            except Exception as e:
                print('FAILED:', e if isinstance(e, Failed) else traceback.format_exc())
                work = os.path.join(slurm.scratch, 'work')
                for name in sorted(os.listdir(work)):
                    if name.endswith('.log'):
                        print('--- %s:\n%s' % (name, open(os.path.join(work, name)).read()[-2000:]))
                print('--- slurmctld.log:', slurm.log('slurmctld.log')[-3000:])
                print('--- slurmd.log:', slurm.log('slurmd.log')[-3000:])
                return 1
    except NotAvailable as e:
        print('skipped: a single-node Slurm cannot run here:', e)
        return SKIPPED
    print('4 tasks, two stopped and run again, merged to the whole run and verified')
    return 0


if __name__ == '__main__':
    sys.exit(main())
