"""Checks of the Python model against values fixed outside it: the ChaCha block
of RFC 8439, the published first SplitMix64 output, and the worked examples
of the solver's description. They keep the cross-check honest: agreeing with
the C++ means little if both share one misreading."""

import math
import struct
import unittest

import reference as R


def next_f32_up(x):
    return struct.unpack('<f', struct.pack('<I', struct.unpack('<I', struct.pack('<f', x))[0] + 1))[0]


class Streams(unittest.TestCase):
    def test_chacha_block_with_20_rounds_is_rfc8439(self):
        # RFC 8439 2.3.2: key 00..1f, block count 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00,
        # the same four words read here as a 64-bit counter and a 64-bit stream id.
        key = [int.from_bytes(bytes(range(4 * i, 4 * i + 4)), 'little') for i in range(8)]
        block = R.chacha_block(key, 1 | 0x09000000 << 32, 0x4A000000, double_rounds=10)
        self.assertEqual(block, [
            0xE4E7F110, 0x15593BD1, 0x1FDD0F50, 0xC47120A3, 0xC7F4D1C7, 0x0368C033,
            0x9AAA2204, 0x4E6CD4C3, 0x466482D2, 0x09AA9F07, 0x05D7C214, 0xA2028BD9,
            0xD19C12B5, 0xB94E16DE, 0xE883D0CB, 0x4E3C50A2])

    def test_chacha_buffer_refills_and_straddle(self):
        s = R.chacha12_from_u64(7)
        s.draw_u32()
        self.assertEqual((s.index, s.counter), (1, 4))
        first = list(s.buffer)
        for _ in range(62):
            s.draw_u32()
        wide = s.draw_u64()
        self.assertEqual(wide & R.M32, first[63])
        self.assertEqual(wide >> 32, s.buffer[0])
        self.assertEqual((s.index, s.counter), (1, 8))
        fresh = R.chacha12_from_u64(7)
        self.assertEqual(fresh.draw_u64(), first[0] | first[1] << 32)
        self.assertEqual(fresh.index, 2)

    def test_xoshiro_seeding(self):
        self.assertEqual(R.xoshiro_from_u64(0).s[0], 0xE220A8397B1DCDAF)
        self.assertEqual(R.xoshiro_from_seed(bytes(32)).s, R.xoshiro_from_u64(0).s)
        self.assertEqual(R.xoshiro_from_seed(bytes([1]) + bytes(31)).s, [1, 0, 0, 0])

    def test_sampler_draw_counts(self):
        a, b = R.xoshiro_from_u64(3), R.xoshiro_from_u64(3)
        self.assertEqual(a.uniform_u32_inclusive(0, R.M32), b.draw_u64() >> 32)
        self.assertTrue(a.bernoulli(1.0))
        self.assertFalse(a.bernoulli(0.0))
        b.draw_u64()
        self.assertEqual(a.s, b.s)
        with self.assertRaisesRegex(R.Panic, 'cannot sample empty range'):
            a.uniform_u32_inclusive(5, 4)


class RankTable(unittest.TestCase):
    def test_worked_examples(self):
        # exponents 1.3, 0.9 and 1.8 come from spreads 0.5 (one candidate), 0.1 and 1.0
        cases = [([], [1, 0.4061, 0.2397, 0.1649, 0.1234, 0.09737, 0.07968, 0.06699,
                       0.05748, 0.05012], 2.286),
                 ([2.0, 2.0], [1, 0.5359, 0.372, 0.2872, 0.2349, 0.1994, 0.1735, 0.1539,
                               0.1384, 0.1259], 3.221),
                 ([0.0, 9.0, 0.0, 0.0], [1, 0.2872, 0.1384, 0.08247, 0.05519, 0.03975,
                                         0.03012, 0.02368, 0.01916, 0.01585], 1.692)]
        for scores, want_w, want_total in cases:
            w, c = R.rank_tables(scores, 10)
            self.assertEqual((w[0], c[0]), (1.0, 1.0))
            self.assertEqual(['%.4g' % x for x in w], ['%.4g' % x for x in want_w])
            self.assertEqual('%.4g' % c[9], '%.4g' % want_total)

    def test_base_exponent(self):
        for n, want in [(499, 1.4), (500, 1.4), (700, 1.2), (1300, 1.0), (5500, 0.4)]:
            self.assertAlmostEqual(R.base_exponent(n), want, places=6)
        self.assertLess(R.base_exponent(501), R.base_exponent(500))

    def test_all_zero_scores_leave_no_range(self):
        _, c = R.rank_tables([0.0, 0.0, 0.0], 3)
        self.assertTrue(math.isnan(c[9]))
        with self.assertRaisesRegex(R.Panic, 'cannot sample empty range'):
            R.chacha12_from_u64(1).uniform_f32(c[2])

    def test_rank_search_boundaries(self):
        _, c = R.rank_tables([], 10)
        self.assertEqual(R.rank_search(c, 10, 0.0), 0)
        for j in range(9):
            self.assertEqual(R.rank_search(c, 10, c[j]), j)
            self.assertEqual(R.rank_search(c, 10, next_f32_up(c[j])), j + 1)


class Selection(unittest.TestCase):
    def test_cases(self):
        pairs = [[0, 3.0], [1, 1.0], [2, 5.0], [3, 1.0]]
        lowest_last = [list(p) for p in pairs]
        R.select_rank(lowest_last, 3)
        self.assertEqual([p[0] for p in lowest_last], [0, 3, 2, 1])
        best_first = [list(p) for p in pairs]
        R.select_rank(best_first, 0)
        self.assertEqual([p[0] for p in best_first], [2, 1, 0, 3])
        sixteen = [[i, float((i * 7) % 5)] for i in range(16)]
        R.select_rank(sixteen, 5)
        want = sorted(range(16), key=lambda i: -((i * 7) % 5))
        self.assertEqual([p[0] for p in sixteen], want)

    def test_more_than_sixteen_candidates_get_the_leaders_swapped_in(self):
        # Scores 7i mod 11: the leaders are items 3 and 14 (10), 6 and 17 (9), ..., ties by
        # position. Rank 3 swaps them one by one into positions 0 to 3.
        twenty = [[i, float((i * 7) % 11)] for i in range(20)]
        R.select_rank(twenty, 3)
        want = list(range(20))
        want[0], want[3] = 3, 17
        want[1], want[14] = 14, 1
        want[2], want[6] = 6, 2
        want[17] = 0
        self.assertEqual([p[0] for p in twenty], want)
        # Scores at the most negative finite float or below never lead.
        sparse = [[i, R.FLT_LOWEST if i % 9 else float(i)] for i in range(17)]
        with self.assertRaisesRegex(R.Panic, 'rank 2 asked of a list with 2 ordered scores'):
            R.select_rank(sparse, 2)

    def test_weight_search(self):
        weights = [3, 5, 5, 7, 2, 9]
        lst = [0, 1, 2, 3]
        for w, want in [(5, 2), (2, 0), (9, 4)]:
            self.assertEqual(R.weight_search(lst, weights, w), want)
        self.assertEqual(R.weight_search([], weights, 5), 0)


if __name__ == '__main__':
    unittest.main()
