// Small functions with known shapes, compiled through the metering pass. The tests read
// their IR and run them. Functions declared but not defined here are supplied by the test.
extern "C" {

void external_a();
void external_b();
extern int external_value;
int tail_target(int x);
void may_throw(int x);

// Blocks that do no computing: no charge, no constant, only the commit.
int only_calls() {
    external_a();
    external_b();
    return 0;
}
int only_loads() { return external_value; }
int only_constant() { return 42; }

// One block: mul, add, ret.
int straight(int x) { return x * 3 + 1; }

// One block: 3 stores, 2 geps, 2 calls, ret; all of it flushed before the first call.
void calls_between(int* p) {
    p[0] = 1;
    external_a();
    p[1] = 2;
    external_b();
    p[2] = 3;
}

// Loop body: gep, load, mul, add, index add, compare, branch.
int loop_sum(const int* a, int n) {
    int s = 0;
#pragma clang loop vectorize(disable) unroll(disable)
    for (int i = 0; i < n; ++i) s += a[i] * 3;
    return s;
}

// One block: add, musttail call, ret; the commit goes before the call.
int forwards(int x) { [[clang::musttail]] return tail_target(x + 1); }

// Claims purity that the metering makes false.
__attribute__((const, noinline)) int pure_square(int x) { return x * x + x; }
int calls_pure(int x) { return pure_square(x) + pure_square(x + 1); }

}  // extern "C"

// A destructor run on both the normal and the unwinding path.
struct Guard {
    int* counter;
    ~Guard() { ++*counter; }
};

extern "C" int with_cleanup(int x, int* destroyed) {
    Guard g{destroyed};
    may_throw(x);
    return x * 2;
}
