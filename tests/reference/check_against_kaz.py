"""Cross-check of `kaz generate` and `kaz solve` against the Python model in
reference.py, which was written from the solver's description alone.

Usage: check_against_kaz.py KAZ PLUGIN [--instances N]

Solver: N instances (generated ones with 2 to 16 items over densities 0 to
100, plus hand-made ones) and wide ones (17 to 300 items) are solved by both;
the reported items, in order, and the value must match, and so must "no
solution" and failure. Only instances whose weights are pairwise distinct are
compared: the description leaves the order of equal weights in the sorted
unselected list, and with it which moves a round finds, to the implementation.
A wide instance is a generated one whose weights are replaced by distinct
values, with half their sum as the capacity; with more than 16 candidates
the construction's selections of ranks 1 to 9 follow the implementation's
arrangement, which the model copies (see reference.py). Last, generated
instances of 17 to 300 items as they come, equal weights and all, are
compared with the model taking the implementation's order of equal weights.

Generator: the model's instance must equal `kaz generate`'s field for field,
on both sides of the 32-row blocks in which the implementation fills the
matrix.

On a disagreement the smallest differing instance is written next to the
working directory as reference_mismatch.json and both outputs are printed.
"""

import argparse
import concurrent.futures
import hashlib
import json
import multiprocessing
import os
import random
import subprocess
import sys
import tempfile

import reference as R

DENSITIES = (0, 5, 10, 25, 50, 75, 90, 100)
WIDE_SIZES = (17, 20, 24, 31, 32, 33, 48, 64, 65, 100, 128, 150, 200, 250, 300)
WIDE_DENSITIES = (10, 25, 50, 75, 100)


def seed_of(*parts):
    return hashlib.sha256('-'.join(map(str, parts)).encode()).digest()


def distinct_weights(ch):
    return len(set(ch['weights'])) == len(ch['weights'])


def symmetric(rows):
    return [[rows[min(i, j)][max(i, j)] if i != j else 0 for j in range(len(rows))]
            for i in range(len(rows))]


def hand_made(weights, values, upper, max_weight=None, seed=1):
    n = len(weights)
    return {
        'weights': weights,
        'values': values,
        'interaction_values': symmetric(upper) if n else [],
        'seed': seed_of('hand', seed).hex(),
        'num_items': n,
        'max_weight': sum(weights) // 2 if max_weight is None else max_weight,
    }


def repelling_heavy_items():
    n = 16
    heavy = [i % 2 == 0 for i in range(n)]
    weights = [9 + i // 2 if heavy[i] else 1 + i // 2 for i in range(n)]
    values = [1000 if heavy[i] else 1 for i in range(n)]
    upper = [[(-1200 if heavy[i] and heavy[j] else -1000 if heavy[i] != heavy[j] else 5)
              if j > i else 0 for j in range(n)] for i in range(n)]
    return hand_made(weights, values, upper, max_weight=sum(w for w, h in zip(weights, heavy) if h))


def hand_made_instances():
    big = 2**31 - 1
    return [
        # no items: the largest weight is missing
        hand_made([], [], []),
        # two items, all values zero: one candidate only, no round gains
        hand_made([3, 7], [0, 0], [[0, 0], [0, 0]]),
        # three candidates whose scores are all zero: the rank draw has no range
        hand_made([2, 3, 4], [0, 0, 0], [[0, 0, 0], [0, 0, 0], [0, 0, 0]], max_weight=9),
        # the heaviest item is never a candidate
        hand_made([50, 1, 2], [9, 4, 5], [[0, 7, 3], [7, 0, 8], [3, 8, 0]]),
        # one item that fits on its own: only the local search can add it
        hand_made([5], [10], [[0]], max_weight=5),
        # negative interactions: swaps and refusals of non-improving adds
        hand_made([4, 6, 9, 13, 2], [30, 1, 50, 20, 3],
                  [[0, -40, 5, 0, -9], [0, 0, 12, -3, 44], [0, 0, 0, -70, 2],
                   [0, 0, 0, 0, 6], [0, 0, 0, 0, 0]], max_weight=20),
        # every gain negative: rounds end with nothing worth keeping
        hand_made([3, 5, 8], [2**32 - 1, 2**32 - 2, 2**32 - 3],
                  [[0, -1, -1], [0, 0, -1], [0, 0, 0]], max_weight=16),
        # sums that wrap in 32 bits
        hand_made([1, 2, 3, 4], [big, big, 1, 2],
                  [[0, big, 5, big], [0, 0, big, 1], [0, 0, 0, 3], [0, 0, 0, 0]], max_weight=10),
        # the whole set fits: the construction leaves one candidate to the search
        hand_made([1, 2, 3, 4, 5, 6], [5, 4, 3, 2, 1, 9],
                  [[0] * 6 for _ in range(6)], max_weight=21),
        # the construction can fill the capacity with heavy items that repel each other, so
        # nearly every swap improves and the swap scan stops at its 50-pair cap
        repelling_heavy_items(),
        # sixteen items, rich interactions, a tight capacity
        hand_made(list(range(50, 18, -2)), [(7 * i) % 101 for i in range(16)],
                  [[(i * 31 + j * 17) % 101 if j > i else 0 for j in range(16)]
                   for i in range(16)], max_weight=60),
    ]


def generated_instances(count):
    out = []
    attempt = 0
    while len(out) < count:
        n = 2 + attempt % 15
        density = DENSITIES[(attempt // 15) % len(DENSITIES)]
        ch = R.generate_instance(seed_of('solve', attempt), n, density)
        if distinct_weights(ch):
            out.append(ch)
        attempt += 1
    return out


def wide_instances():
    """Three densities per size, each instance with distinct weights from 1 to 4n."""
    out = []
    for k, n in enumerate(WIDE_SIZES):
        for d in range(3):
            density = WIDE_DENSITIES[(k + d) % len(WIDE_DENSITIES)]
            ch = R.generate_instance(seed_of('wide', n, density), n, density)
            weights = random.Random('wide-%d-%d' % (n, density)).sample(range(1, 4 * n + 1), n)
            out.append(dict(ch, weights=weights, max_weight=sum(weights) // 2))
    return out


def natural_instances():
    """Generated instances as `kaz bench` solves them, two densities per size."""
    return [R.generate_instance(seed_of('natural', n, density), n, density)
            for n in (17, 24, 33, 64, 100, 150, 200, 300) for density in (25, 75)]


def evaluate(ch, items):
    """Total value by the evaluator's rule, to confirm the model's own total."""
    s = sorted(items)
    total = sum(R.wrap_i32(ch['values'][i]) for i in s)
    total += sum(ch['interaction_values'][a][b] for x, a in enumerate(s) for b in s[x + 1:])
    return max(R.wrap_i32(total), 0)


def reference_outcome(ch, ties_by_index=False):
    try:
        if ties_by_index:
            best = R.solve(ch, R.sort_by_weight_then_index)
        else:
            best = R.solve(ch)
    except R.Panic as e:
        return {'status': 'error', 'why': str(e)}
    if best is None:
        return {'status': 'no_solution'}
    items, value = best
    assert evaluate(ch, items) == value, 'the model\'s own total disagrees with its items'
    return {'status': 'solved', 'items': items, 'value': value}


def kaz_outcome(kaz, plugin, path):
    run = subprocess.run([kaz, 'solve', '--challenge', path, '--plugin', plugin],
                         capture_output=True, text=True, timeout=60)
    # 0: solved or no solution; 1: the plug-in's error value.
    if run.returncode not in (0, 1):
        return {'status': 'kaz exit %d' % run.returncode, 'why': run.stderr.strip()}
    out = json.loads(run.stdout)
    got = {'status': out['status']}
    if out['status'] == 'solved':
        got.update(items=out['items'], value=out['value'])
    elif out['status'] == 'error':
        got['why'] = out['error']
    return got


def agree(ref, got):
    if ref['status'] != got['status']:
        return False
    return ref['status'] != 'solved' or (ref['items'], ref['value']) == (got['items'], got['value'])


def check_solver(kaz, plugin, count, workdir):
    instances = hand_made_instances()
    instances += generated_instances(count - len(instances))
    instances += wide_instances()
    natural = range(len(instances), len(instances) + len(natural_instances()))
    instances += natural_instances()
    paths = []
    for k, ch in enumerate(instances):
        path = os.path.join(workdir, 'instance_%03d.json' % k)
        with open(path, 'w') as f:
            json.dump(ch, f)
        paths.append(path)
    workers = os.cpu_count() or 4
    # Spawned, not forked: the threads running kaz would be forked mid-call.
    spawn = multiprocessing.get_context('spawn')
    with concurrent.futures.ThreadPoolExecutor(workers) as threads, \
            concurrent.futures.ProcessPoolExecutor(workers, mp_context=spawn) as processes:
        kaz_runs = threads.map(lambda p: kaz_outcome(kaz, plugin, p), paths)
        # The largest first, so that no long model run starts last.
        by_size = sorted(range(len(instances)), key=lambda k: -instances[k]['num_items'])
        modelled = {k: processes.submit(reference_outcome, instances[k], k in natural)
                    for k in by_size}
        refs = [modelled[k].result() for k in range(len(instances))]
        gots = list(kaz_runs)
    mismatches = [(ch, ref, got) for ch, ref, got in zip(instances, refs, gots)
                  if not agree(ref, got)]
    statuses = {}
    for ref in refs:
        statuses[ref['status']] = statuses.get(ref['status'], 0) + 1
    print('solver: %d instances (%s), %d disagree'
          % (len(instances), ', '.join('%s %d' % kv for kv in sorted(statuses.items())),
             len(mismatches)))
    if not mismatches:
        return True
    ch, ref, got = min(mismatches, key=lambda m: (m[0]['num_items'], sum(m[0]['weights'])))
    with open('reference_mismatch.json', 'w') as f:
        json.dump(ch, f)
    print('smallest disagreement (n = %d), written to %s' %
          (ch['num_items'], os.path.abspath('reference_mismatch.json')))
    print('  instance :', json.dumps(ch))
    print('  reference:', json.dumps(ref))
    print('  kaz solve:', json.dumps(got))
    return False


def check_generator(kaz):
    tracks = [(33, 50), (50, 25), (50, 100), (64, 10), (100, 75), (200, 0), (200, 50)]
    seeds = [bytes(32), bytes([1]) + bytes(31), seed_of('generate', 0), seed_of('generate', 1)]
    bad = []
    for seed in seeds:
        for n, density in tracks:
            run = subprocess.run([kaz, 'generate', '--seed', seed.hex(), '--track',
                                  'num_items=%d,density=%d' % (n, density)],
                                 capture_output=True, text=True, check=True)
            got = json.loads(run.stdout)
            want = R.generate_instance(seed, n, density)
            fields = [k for k in want if got.get(k) != want[k]] + \
                     [k for k in got if k not in want]
            if fields:
                bad.append('seed %s n=%d density=%d: %s differ' %
                           (seed.hex(), n, density, ', '.join(fields)))
    print('generator: %d instances, %d disagree' % (len(seeds) * len(tracks), len(bad)))
    for line in bad:
        print('  ' + line)
    return not bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('kaz')
    ap.add_argument('plugin')
    ap.add_argument('--instances', type=int, default=300)
    args = ap.parse_args()
    ok = check_generator(args.kaz)
    with tempfile.TemporaryDirectory() as workdir:
        ok = check_solver(args.kaz, args.plugin, args.instances, workdir) and ok
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
