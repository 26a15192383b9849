"""Independent model of the instance generator, the two random streams and the
native_knapsack solver, written in plain Python so the C++ can be checked
against it bit for bit.

Single precision is emulated by rounding every operation's double result to
float32; for +, -, *, / and sqrt that double rounding gives the correctly
rounded float32 result. exp2f and powf come from the C library itself.

Where the description leaves the arrangement to the implementer, the model
follows the implementation: a selection of rank 1 to 9 among more than 16
candidates swaps the leaders (the ten best candidates, ties by position) one
by one into positions 0, 1, ..., rank. The leaders themselves are found here
by a plain sort, not by the solver's pass over cache lines. The order of
equal weights in the unselected list is refused by default and, on request,
taken by item index as the implementation takes it.
"""

import ctypes
import ctypes.util
import heapq
import math
import struct

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF

# ---------------------------------------------------------------- arithmetic


def wrap_i32(x):
    x &= M32
    return x - (1 << 32) if x & 0x80000000 else x


def f32(x):
    """Round a double to the nearest float32 (overflow goes to infinity)."""
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def f32_from_bits(bits):
    return struct.unpack('<f', struct.pack('<I', bits & M32))[0]


def f32_div(a, b):
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return f32(a / b)


def f32_sqrt(x):
    if math.isnan(x) or x < 0.0:
        return math.nan
    return f32(math.sqrt(x))


FLT_LOWEST = -3.4028234663852886e38
F_0_1 = f32(0.1)
F_0_6 = f32(0.6)
F_1_4 = f32(1.4)
F_0_2 = f32(0.2)

_libm = ctypes.CDLL(ctypes.util.find_library('m') or 'libm.so.6')
_libm.exp2f.restype = ctypes.c_float
_libm.exp2f.argtypes = [ctypes.c_float]
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def exp2f(x):
    return _libm.exp2f(x)


def powf(x, y):
    return _libm.powf(x, y)


class Panic(Exception):
    """A violated check of the modelled code: the solve or generation fails."""


def _ordered(a, b):
    """Float comparisons of the rank search and the selection refuse NaN."""
    if math.isnan(a) or math.isnan(b):
        raise Panic('missing value: a score or cumulative weight is not a number')


def _clz(x, bits):
    return bits - x.bit_length()


def _rotl64(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def _rotl32(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def _rotr32(x, r):
    r &= 31
    return ((x >> r) | (x << (32 - r))) & M32 if r else x


# ------------------------------------------------------------ Xoshiro256++


class Xoshiro256pp:
    def __init__(self, s):
        self.s = list(s)

    @classmethod
    def from_u64(cls, x):
        s = []
        for _ in range(4):
            x = (x + 0x9E3779B97F4A7C15) & M64
            z = x
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
            s.append(z ^ (z >> 31))
        return cls(s)

    @classmethod
    def from_seed(cls, seed):
        assert len(seed) == 32
        if not any(seed):
            return cls.from_u64(0)
        return cls([int.from_bytes(seed[8 * i:8 * i + 8], 'little') for i in range(4)])

    def draw_u64(self):
        s0, s1, s2, s3 = self.s
        result = (_rotl64((s0 + s3) & M64, 23) + s0) & M64
        t = (s1 << 17) & M64
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = _rotl64(s3, 45)
        self.s = [s0, s1, s2, s3]
        return result

    def draw_u32(self):
        return self.draw_u64() >> 32

    def uniform_u32_inclusive(self, lo, hi):
        if hi < lo:
            raise Panic('cannot sample empty range')
        rng = (hi - lo + 1) & M32
        if rng == 0:
            return self.draw_u32()
        zone = ((rng << _clz(rng, 32)) - 1) & M32
        while True:
            m = self.draw_u32() * rng
            if m & M32 <= zone:
                return lo + (m >> 32)

    def bernoulli(self, p):
        if p == 1.0:
            return True
        if not 0.0 <= p < 1.0:
            raise Panic('invalid probability')
        threshold = int(p * 18446744073709551616.0)
        return self.draw_u64() < threshold


def xoshiro_from_seed(seed):
    return Xoshiro256pp.from_seed(seed)


def xoshiro_from_u64(x):
    return Xoshiro256pp.from_u64(x)


# ---------------------------------------------------------------- ChaCha12

_SIGMA = (0x61707865, 0x3320646E, 0x79622D32, 0x6B206574)


def _quarter(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & M32
    x[d] = _rotl32(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & M32
    x[b] = _rotl32(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & M32
    x[d] = _rotl32(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & M32
    x[b] = _rotl32(x[b] ^ x[c], 7)


def chacha_block(key, counter, stream_id, double_rounds=6):
    """One ChaCha block with a 64-bit counter and a 64-bit nonce."""
    inp = list(_SIGMA) + list(key) + [counter & M32, counter >> 32,
                                      stream_id & M32, stream_id >> 32]
    x = list(inp)
    for _ in range(double_rounds):
        _quarter(x, 0, 4, 8, 12)
        _quarter(x, 1, 5, 9, 13)
        _quarter(x, 2, 6, 10, 14)
        _quarter(x, 3, 7, 11, 15)
        _quarter(x, 0, 5, 10, 15)
        _quarter(x, 1, 6, 11, 12)
        _quarter(x, 2, 7, 8, 13)
        _quarter(x, 3, 4, 9, 14)
    return [(a + b) & M32 for a, b in zip(x, inp)]


class ChaCha12:
    def __init__(self, key):
        self.key = list(key)
        self.counter = 0
        self.stream_id = 0
        self.buffer = [0] * 64
        self.index = 64

    @classmethod
    def from_u64(cls, x):
        key = []
        for _ in range(8):
            x = (x * 6364136223846793005 + 11634580027462260723) & M64
            xs = (((x >> 18) ^ x) >> 27) & M32
            key.append(_rotr32(xs, x >> 59))
        return cls(key)

    def _refill(self, new_index):
        words = []
        for b in range(4):
            words += chacha_block(self.key, (self.counter + b) & M64, self.stream_id)
        self.buffer = words
        self.counter = (self.counter + 4) & M64
        self.index = new_index

    def draw_u32(self):
        if self.index >= 64:
            self._refill(0)
        w = self.buffer[self.index]
        self.index += 1
        return w

    def draw_u64(self):
        i = self.index
        if i < 63:
            self.index = i + 2
            return self.buffer[i] | (self.buffer[i + 1] << 32)
        if i == 63:
            lo = self.buffer[63]
            self._refill(1)
            return lo | (self.buffer[0] << 32)
        self._refill(2)
        return self.buffer[0] | (self.buffer[1] << 32)

    def uniform_index(self, n):
        if n < 1:
            raise Panic('cannot sample empty range')
        zone = ((n << _clz(n, 64)) - 1) & M64
        while True:
            m = self.draw_u64() * n
            if m & M64 <= zone:
                return m >> 64

    def uniform_f32(self, high):
        if not high > 0.0:
            raise Panic('cannot sample empty range')
        if math.isinf(high):
            raise Panic('float range overflow')
        while True:
            f = f32_from_bits((self.draw_u32() >> 9) | 0x3F800000)
            r = f32((f - 1.0) * high)
            if r < high:
                return r


def chacha12_from_u64(x):
    return ChaCha12.from_u64(x)


# --------------------------------------------------------------- generator


def generate_instance(seed, num_items, density):
    """The challenge of a 32-byte seed and a track, as the JSON fields."""
    rng = xoshiro_from_seed(seed)
    n = num_items
    weights = [rng.uniform_u32_inclusive(1, 50) for _ in range(n)]
    p = float(density) / 100.0
    values = []
    if n:
        if p > 1.0:
            raise Panic('invalid probability')
        values = [rng.uniform_u32_inclusive(1, 100) if rng.bernoulli(p) else 0
                  for _ in range(n)]
    iv = [[0] * n for _ in range(n)]
    for i in range(n):
        row = iv[i]
        for j in range(i + 1, n):
            w = rng.uniform_u32_inclusive(1, 100) if rng.bernoulli(p) else 0
            row[j] = w
            iv[j][i] = w
    return {
        'weights': weights,
        'values': values,
        'interaction_values': iv,
        'seed': bytes(seed).hex(),
        'num_items': n,
        'max_weight': (sum(weights) & M32) >> 1,
    }


# ------------------------------------------------------------------ solver

def base_exponent(n):
    if n <= 499:
        return F_1_4
    root = f32_sqrt(f32_div(f32(f32(float(n)) - 500.0), 200.0))
    return f32(F_1_4 + f32(-F_0_2 * root))


def rank_tables(scores, n):
    m = len(scores)
    if m < 2:
        spread = f32(0.5)
    else:
        total = 0.0
        for s in scores:
            total = f32(total + s)
        mean = f32_div(total, f32(float(m)))
        sq = 0.0
        for s in scores:
            d = f32(s - mean)
            sq = f32(sq + f32(d * d))
        variance = f32_div(sq, f32(float(m)))
        cv = f32_div(f32_sqrt(variance), abs(mean))
        if cv < F_0_1:
            cv = F_0_1
        if cv > 1.0:
            cv = 1.0
        spread = cv
    a = f32(base_exponent(n) + f32(spread + -F_0_6))
    w = [0.0] * 10
    w[0] = 1.0
    w[1] = f32_div(1.0, exp2f(a))
    w[3] = f32_div(1.0, exp2f(f32(a + a)))
    w[7] = f32_div(1.0, exp2f(f32(3.0 * a)))
    for k in (2, 4, 5, 6, 8, 9):
        w[k] = f32_div(1.0, powf(float(k + 1), a))
    c = [0.0] * 10
    acc = 0.0
    for k in range(10):
        acc = f32(acc + w[k])
        c[k] = acc
    return w, c


def rank_search(c, k, r):
    base, size = 0, k
    while size > 1:
        half = size // 2
        mid = base + half
        _ordered(c[mid], r)
        if not c[mid] > r:
            base = mid
        size -= half
    _ordered(c[base], r)
    if c[base] == r:
        return base
    return base + 1 if c[base] < r else base


def select_rank(cands, q):
    """Reorder cands (lists [item, score]) so position q holds rank q."""
    m = len(cands)
    if q == m - 1:
        best = 0
        for i in range(1, m):
            _ordered(cands[i][1], cands[best][1])
            if cands[i][1] < cands[best][1]:
                best = i
        cands[best], cands[m - 1] = cands[m - 1], cands[best]
    elif q == 0:
        best = 0
        for i in range(1, m):
            _ordered(cands[i][1], cands[best][1])
            if cands[i][1] > cands[best][1]:
                best = i
        cands[best], cands[0] = cands[0], cands[best]
    elif m <= 16:
        for i in range(1, m):
            j = i
            while j > 0:
                _ordered(cands[j][1], cands[j - 1][1])
                if not cands[j][1] > cands[j - 1][1]:
                    break
                cands[j], cands[j - 1] = cands[j - 1], cands[j]
                j -= 1
    else:
        leaders = leaders_of(cands)
        if len(leaders) <= q:
            raise Panic('rank %d asked of a list with %d ordered scores' % (q, len(leaders)))
        for k in range(q + 1):
            p = next(i for i, x in enumerate(cands) if x[0] == leaders[k])
            cands[k], cands[p] = cands[p], cands[k]


def leaders_of(cands):
    """The items of the (up to) ten best candidates, best first, ties by position; only
    scores above the most negative finite float count, as for the top two."""
    ranked = heapq.nsmallest(10, (p for p in range(len(cands)) if cands[p][1] > FLT_LOWEST),
                             key=lambda p: (-cands[p][1], p))
    return [cands[p][0] for p in ranked]


def choose(cands, c, top2, selected, rng):
    m = len(cands)
    k = min(m, 10)
    r = rng.uniform_f32(c[k - 1])
    rank = min(rank_search(c, k, r), k - 1)
    if rank <= 1 and selected and top2[rank] < m:
        return top2[rank]
    select_rank(cands, rank)
    return rank


def _at(lst, i):
    if not 0 <= i < len(lst):
        raise Panic('index out of bounds: the len is %d but the index is %d' % (len(lst), i))
    return lst[i]


def construct(ch, gain, rng):
    """Greedy construction; returns (selected, total weight, total value)."""
    n = ch['num_items']
    weights, iv, cap = ch['weights'], ch['interaction_values'], ch['max_weight']
    gain[:] = [wrap_i32(v) for v in ch['values']]
    selected = []
    if not weights:
        raise Panic('missing value: the largest weight of an empty weights list')
    inv = [f32_div(1.0, f32(float(w))) for w in weights]
    max_item_weight = max(weights)
    cands = []
    for i in range(n):
        _at(gain, i)
        _at(weights, i)
        if weights[i] <= cap:
            cands.append([i, f32(f32(float(gain[i])) * inv[i])])
    _, c = rank_tables([s for _, s in cands], n)
    top2 = [0, 0]
    tw, tv = 0, 0
    while len(cands) >= 2:
        p = choose(cands, c, top2, selected, rng)
        item = cands[p][0]
        selected.append(item)
        tw = (tw + _at(weights, item)) & M32
        g = _at(gain, item)
        if (tw + max_item_weight) & M32 <= cap:
            last = cands.pop()
            if p < len(cands):
                cands[p] = last
        else:
            cands = [x for x in cands
                     if x[0] != item and (_at(weights, x[0]) + tw) & M32 <= cap]
        row = iv[item]
        for j in range(n):
            gain[j] = wrap_i32(gain[j] + row[j])
        tv = wrap_i32(tv + g)
        if not cands:
            top2 = [0, 0]
            break
        best = second = FLT_LOWEST
        bp = sp = 0
        for q, x in enumerate(cands):
            x[1] = f32(x[1] + f32(f32(float(row[x[0]])) * _at(inv, x[0])))
            if x[1] > best:
                second, sp = best, bp
                best, bp = x[1], q
            elif x[1] > second:
                second, sp = x[1], q
        top2 = [bp, sp]
    return selected, tw, tv


class UnfixedTieOrder(Exception):
    """The unselected list held two items of equal weight when it was sorted."""


def sort_by_weight_refusing_ties(items, weights):
    """The unselected list's sort is unstable in the solver, so the order of
    equal weights is the implementation's own; the model refuses to guess."""
    keys = [_at(weights, u) for u in items]
    if len(set(keys)) != len(keys):
        raise UnfixedTieOrder()
    return sorted(items, key=lambda u: weights[u])


def sort_by_weight_then_index(items, weights):
    """The implementation's own order of equal weights: by item index."""
    return sorted(items, key=lambda u: (_at(weights, u), u))


def weight_search(lst, weights, w):
    m = len(lst)
    if m == 0:
        return 0
    base, size = 0, m
    while size > 1:
        half = size // 2
        mid = base + half
        if _at(weights, _at(lst, mid)) <= w:
            base = mid
        size -= half
    wb = _at(weights, lst[base])
    if wb == w:
        return base
    return base + 1 if wb < w else base


class Pools:
    def __init__(self, ch, selected, gain, tw, tv, sort_unselected):
        self.ch = ch
        n = ch['num_items']
        self.sel = selected
        self.gain = gain
        self.tw, self.tv = tw, tv
        unsel = list(range(n))
        if len(selected) >= 2:
            selected.sort(reverse=True)
        for s in selected:
            if s >= len(unsel):
                raise Panic('swap_remove index (is %d) should be < len (is %d)' % (s, len(unsel)))
            last = unsel.pop()
            if s < len(unsel):
                unsel[s] = last
        if len(unsel) >= 2:
            unsel = sort_unselected(unsel, ch['weights'])
        self.unsel = unsel

    def add(self, p):
        ch, gain = self.ch, self.gain
        u = _at(self.unsel, p)
        del self.unsel[p]
        self.sel.append(u)
        self.tw = (self.tw + _at(ch['weights'], u)) & M32
        delta = _at(gain, u)
        iv = ch['interaction_values']
        for i in range(ch['num_items']):
            gain[i] = wrap_i32(gain[i] + iv[i][u])
        self.tv = wrap_i32(self.tv + delta)

    def swap(self, p, q):
        ch, gain, weights = self.ch, self.gain, self.ch['weights']
        iv = ch['interaction_values']
        u = _at(self.unsel, p)
        s = _at(self.sel, q)
        last = self.sel.pop()
        if q < len(self.sel):
            self.sel[q] = last
        self.sel.append(u)
        del self.unsel[p]
        self.unsel.insert(weight_search(self.unsel, weights, _at(weights, s)), s)
        delta = wrap_i32(_at(gain, u) - _at(gain, s) - _at(_at(iv, u), s))
        self.tw = (self.tw + weights[u] - weights[s]) & M32
        for i in range(ch['num_items']):
            gain[i] = wrap_i32(gain[i] + iv[i][u] - iv[i][s])
        self.tv = wrap_i32(self.tv + delta)


MAX_MOVES = 50
MAX_SWAPS = 50


def local_search(ch, pools, rng):
    """Returns (selected, total value), or None for an empty selection."""
    weights, cap, iv = ch['weights'], ch['max_weight'], ch['interaction_values']
    gain = pools.gain
    moves = 0
    while True:
        slack = (cap - pools.tw) & M32
        adds = None
        if cap > pools.tw and pools.unsel:
            adds = []
            for p, u in enumerate(pools.unsel):
                if (_at(weights, u) + pools.tw) & M32 > cap:
                    break
                if wrap_i32(pools.tv + _at(gain, u)) > pools.tv:
                    adds.append(p)
        if adds:
            pools.add(adds[rng.uniform_index(len(adds))])
        else:
            if not pools.sel:
                return None
            swaps = []
            for q, s in enumerate(pools.sel):
                limit = (_at(weights, s) + slack) & M32
                for p, u in enumerate(pools.unsel):
                    if _at(weights, u) > limit:
                        break
                    delta = wrap_i32(_at(gain, u) - _at(gain, s) - _at(_at(iv, u), s))
                    if delta >= 1:
                        swaps.append((p, q))
                        if len(swaps) == MAX_SWAPS:
                            break
                if len(swaps) == MAX_SWAPS:
                    break
            if not swaps:
                break
            pools.swap(*swaps[rng.uniform_index(len(swaps))])
        moves += 1
        if moves == MAX_MOVES:
            break
    return (pools.sel, pools.tv) if pools.sel else None


RESTARTS = 11
ROUNDS = 2


def solve(ch, sort_unselected=sort_by_weight_refusing_ties):
    """The reported selection as (items, total value), or None when no round
    reached a positive value. Raises Panic where the solver fails."""
    seed = bytes.fromhex(ch['seed'])
    rng = chacha12_from_u64(int.from_bytes(seed[:8], 'little'))
    gain = []
    global_best = None
    for _ in range(RESTARTS):
        restart_best = None
        for _ in range(ROUNDS):
            selected, tw, tv = construct(ch, gain, rng)
            pools = Pools(ch, selected, gain, tw, tv, sort_unselected)
            result = local_search(ch, pools, rng)
            if result is not None and result[1] > (restart_best[1] if restart_best else 0):
                restart_best = (list(result[0]), result[1])
        if restart_best is not None and restart_best[1] > (global_best[1] if global_best else 0):
            global_best = restart_best
    return global_best
