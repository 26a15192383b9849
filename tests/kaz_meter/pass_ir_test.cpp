// The pass's output on probes.cpp, read back as IR. Two builds: plain -O2, and -O2 -g from
// another working directory, which must carry the same charges and constants.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

namespace {

using namespace llvm;

constexpr const char* fuel_tls_name = "__thread_local_fuel_used";
constexpr const char* signature_tls_name = "__thread_local_runtime_signature";

// Returns null when the file does not parse, after recording the parser's message as a test
// failure.
std::unique_ptr<Module> load(LLVMContext& ctx, const char* path) {
    SMDiagnostic err;
    std::unique_ptr<Module> m = parseIRFile(path, err, ctx);
    if (!m) {
        std::string text;
        raw_string_ostream os(text);
        err.print("pass_ir_test", os);
        ADD_FAILURE() << os.str();
    }
    return m;
}

bool isCommit(const Instruction& i) {
    const auto* call = dyn_cast<CallInst>(&i);
    // getCalledFunction is null for an indirect call, so it is tested before the name is read.
    return call != nullptr && call->getCalledFunction() != nullptr &&
           call->getCalledFunction()->getName() == "__commit_tls";
}

bool touchesCounter(const Instruction& i, StringRef counter) {
    const Value* ptr = nullptr;
    if (const auto* load = dyn_cast<LoadInst>(&i)) ptr = load->getPointerOperand();
    if (const auto* store = dyn_cast<StoreInst>(&i)) ptr = store->getPointerOperand();
    // Only the pointer operand's own name is compared, so an access through a differently named
    // derived pointer would not count.
    return ptr != nullptr && ptr->getName() == counter;
}

bool touchesAnyCounter(const BasicBlock& bb) {
    for (const Instruction& i : bb)
        if (touchesCounter(i, fuel_tls_name) || touchesCounter(i, signature_tls_name)) return true;
    return false;
}

// Constants feeding the stores into one counter, through the pending arithmetic and PHIs,
// once for each place they appear.
std::multiset<std::uint64_t> constantsInto(const Function& f, StringRef counter) {
    // A multiset keeps equal charges from separate blocks apart: two blocks that each charge 5
    // give {5, 5}, where a set would show a single 5.
    std::multiset<std::uint64_t> found;
    std::vector<const Value*> work;
    // Each arithmetic or PHI node is expanded once. This ends the walk on the cycles that loop
    // PHIs form, and keeps a shared node's constants from being counted twice.
    std::set<const Value*> seen;
    auto visit = [&](const Value* v) {
        if (const auto* c = dyn_cast<ConstantInt>(v)) {
            // Zero changes neither a sum nor an xor, so it is dropped as carrying no charge or
            // signature constant.
            if (!c->isZero()) found.insert(c->getZExtValue());
        } else if ((isa<BinaryOperator>(v) || isa<PHINode>(v)) && seen.insert(v).second) {
            work.push_back(v);
        }
    };
    for (const Instruction& i : instructions(f))
        if (const auto* store = dyn_cast<StoreInst>(&i); store && touchesCounter(i, counter))
            visit(store->getValueOperand());
    while (!work.empty()) {
        const auto* user = cast<User>(work.back());
        work.pop_back();
        // The walk runs backwards from the stored value and stops at anything that is not a
        // constant, arithmetic or a PHI, such as the load of the old count. For a stored `old + 3`
        // it finds just 3.
        for (const Use& op : user->operands()) visit(op.get());
    }
    return found;
}

// Returns the first block that is its own successor, or null if there is none.
const BasicBlock* selfLoop(const Function& f) {
    for (const BasicBlock& bb : f)
        for (const BasicBlock* succ : successors(&bb))
            if (succ == &bb) return &bb;
    return nullptr;
}

// Looks only at the right-hand operand, which is where LLVM's optimiser puts the constant of a
// commutative operation.
bool hasBinaryWithConstant(const BasicBlock& bb, Instruction::BinaryOps op, std::uint64_t value) {
    for (const Instruction& i : bb)
        if (const auto* bin = dyn_cast<BinaryOperator>(&i); bin && bin->getOpcode() == op)
            if (const auto* c = dyn_cast<ConstantInt>(bin->getOperand(1)); c && c->getZExtValue() == value)
                return true;
    return false;
}

class MeteredIr : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ctx = new LLVMContext;
        // The modules are shared by the whole suite through raw pointers, so ownership is released
        // here and TearDownTestSuite deletes them.
        plain = load(*ctx, KAZ_PROBES_METERED_IR).release();
        debug = load(*ctx, KAZ_PROBES_METERED_DEBUG_IR).release();
    }
    static void TearDownTestSuite() {
        // Both modules must go before the context, which owns the types and constants they use.
        delete plain;
        delete debug;
        delete ctx;
    }
    static const Function& fn(const Module* m, const char* name) {
        const Function* f = m->getFunction(name);
        if (f == nullptr || f->isDeclaration()) {
            ADD_FAILURE() << name << " is not defined in the probe IR";
            // The function returns a reference, so without a definition there is nothing valid to
            // hand back and the run cannot go on.
            std::abort();
        }
        return *f;
    }
    static std::vector<const Function*> defined(const Module* m) {
        std::vector<const Function*> out;
        for (const Function& f : *m)
            if (!f.isDeclaration()) out.push_back(&f);
        return out;
    }

    static LLVMContext* ctx;
    static Module* plain;
    static Module* debug;
};
LLVMContext* MeteredIr::ctx = nullptr;
Module* MeteredIr::plain = nullptr;
Module* MeteredIr::debug = nullptr;

TEST_F(MeteredIr, BothBuildsAreValidIr) {
    for (const Module* m : {plain, debug}) {
        std::string problems;
        raw_string_ostream os(problems);
        // verifyModule returns true when the module is broken, hence EXPECT_FALSE.
        EXPECT_FALSE(verifyModule(*m, &os)) << m->getName().str() << ": " << os.str();
    }
}

TEST_F(MeteredIr, SingleBlockFunctionsChargeTheirInstructionCount) {
    struct Case {
        const char* name;
        std::uint64_t charge;
    } cases[] = {
        {"straight", 3},       // mul, add, ret
        {"calls_between", 8},  // 3 stores, 2 geps, 2 calls, ret
        {"forwards", 3},       // add, musttail call, ret
        {"pure_square", 3},    // mul, add, ret
        {"calls_pure", 5},     // 2 calls, 2 adds, ret
    };
    for (const Case& c : cases) {
        const Function& f = fn(plain, c.name);
        // Comparing the whole multiset also proves that the block is charged once. calls_between
        // makes two calls, yet its 8 appears as one constant and not as a share for each call.
        EXPECT_EQ(constantsInto(f, fuel_tls_name), std::multiset<std::uint64_t>{c.charge})
            << c.name;
        EXPECT_EQ(constantsInto(f, signature_tls_name).size(), 1u) << c.name;
    }
}

TEST_F(MeteredIr, BlocksThatDoNoComputingCarryNothingButTheFunctionStillCommits) {
    for (const char* name : {"only_calls", "only_loads", "only_constant"}) {
        const Function& f = fn(plain, name);
        ASSERT_EQ(f.size(), 1u) << name;
        // With no counter access in the only block, the commit found below can only pass on what
        // the thread already had pending.
        EXPECT_FALSE(touchesAnyCounter(f.front())) << name;
        int commits = 0;
        for (const Instruction& i : f.front()) commits += isCommit(i);
        EXPECT_EQ(commits, 1) << name;
    }
    // with_cleanup's entry block holds only the invoke.
    EXPECT_FALSE(touchesAnyCounter(fn(plain, "with_cleanup").getEntryBlock()));
}

TEST_F(MeteredIr, LoopBodyCarriesItsChargeAndConstantInItsOwnBlock) {
    // The probe turns off vectorising and unrolling, so its loop stays a single block that
    // branches back to itself.
    const BasicBlock* body = selfLoop(fn(plain, "loop_sum"));
    ASSERT_NE(body, nullptr);
    // gep, load, mul, add, index add, compare, branch
    EXPECT_TRUE(hasBinaryWithConstant(*body, Instruction::Add, 7));
    bool folds_constant = false;
    for (const Instruction& i : *body)
        if (const auto* bin = dyn_cast<BinaryOperator>(&i))
            folds_constant |= bin->getOpcode() == Instruction::Xor && isa<ConstantInt>(bin->getOperand(1));
    // The signature is folded with xor, while the fuel charge checked above uses add, so both
    // updates must sit in the loop block.
    EXPECT_TRUE(folds_constant);
    // Pending counts stay in registers inside the loop.
    EXPECT_FALSE(touchesAnyCounter(*body));
}

TEST_F(MeteredIr, EveryReturnIsPrecededByACommit) {
    for (const Module* m : {plain, debug}) {
        for (const Function* f : defined(m)) {
            for (const BasicBlock& bb : *f) {
                const auto* ret = dyn_cast<ReturnInst>(bb.getTerminator());
                if (ret == nullptr) continue;
                const Instruction* before = ret->getPrevNode();
                // LLVM requires a musttail call to be followed directly by its return, so the
                // commit cannot sit between them and is looked for ahead of the call instead.
                if (const CallInst* musttail = bb.getTerminatingMustTailCall())
                    before = musttail->getPrevNode();
                ASSERT_NE(before, nullptr) << f->getName().str();
                EXPECT_TRUE(isCommit(*before)) << f->getName().str();
            }
        }
    }
}

TEST_F(MeteredIr, UnwindingPathsFlushButNeverCommit) {
    const Function& f = fn(plain, "with_cleanup");
    int landing_pads = 0;
    for (const BasicBlock& bb : f) {
        // A block counts if it begins the unwinding or ends it, so an exception path split over
        // several blocks would be checked at both ends.
        bool unwinding = bb.isLandingPad() || isa<ResumeInst>(bb.getTerminator());
        if (!unwinding) continue;
        ++landing_pads;
        for (const Instruction& i : bb) EXPECT_FALSE(isCommit(i));
        // The cleanup's own charge reaches the thread before the resume.
        EXPECT_TRUE(touchesAnyCounter(bb));
    }
    // One match means that the landing pad and the resume share a block, which is what lets the
    // hand count below treat the cleanup as a single charge.
    EXPECT_EQ(landing_pads, 1);
    // landingpad or shl, load, add, store, resume or ret: the cleanup and the normal block.
    EXPECT_EQ(constantsInto(f, fuel_tls_name), (std::multiset<std::uint64_t>{5, 5}));
}

TEST_F(MeteredIr, PurityClaimsAreStrippedFromFunctionsAndCallSites) {
    const Function& pure = fn(plain, "pure_square");
    // With these attributes left in place, LLVM could merge or delete calls as having no effects,
    // and their counter updates would vanish with them.
    for (auto kind : {Attribute::ReadNone, Attribute::ReadOnly, Attribute::WillReturn})
        EXPECT_FALSE(pure.hasFnAttribute(kind));
    for (const Instruction& i : instructions(fn(plain, "calls_pure")))
        if (const auto* call = dyn_cast<CallInst>(&i))
            EXPECT_FALSE(call->onlyReadsMemory()) << "call of " << call->getCalledOperand()->getName().str();
}

TEST_F(MeteredIr, InsertedCommitsHaveDebugLocationsUnderDebugInfo) {
    for (const Function* f : defined(debug)) {
        // A function without a subprogram has no debug scope for a location to refer to, so it is
        // left out.
        if (f->getSubprogram() == nullptr) continue;
        for (const Instruction& i : instructions(*f))
            if (isCommit(i)) EXPECT_TRUE(i.getDebugLoc()) << f->getName().str();
    }
}

TEST_F(MeteredIr, DebugInfoAndWorkingDirectoryChangeNoChargeOrConstant) {
    std::set<std::uint64_t> all_constants;
    std::size_t constant_count = 0;
    for (const Function* f : defined(plain)) {
        // The name is copied because a StringRef need not end in a null character, which the const
        // char* parameter of fn() relies on.
        std::string name = f->getName().str();
        const Function& g = fn(debug, name.c_str());
        EXPECT_EQ(constantsInto(*f, fuel_tls_name), constantsInto(g, fuel_tls_name)) << name;
        auto constants = constantsInto(*f, signature_tls_name);
        EXPECT_EQ(constants, constantsInto(g, signature_tls_name)) << name;
        // The set drops repeats while the count does not, so a constant shared by two blocks would
        // leave the set smaller than the count.
        for (std::uint64_t c : constants) all_constants.insert(c), ++constant_count;
    }
    // Guards the comparison below, which would also hold if no constants had been found at all.
    EXPECT_GT(constant_count, 8u);
    // Constants come from the function name and the block's position: no two blocks of the
    // probes share one.
    EXPECT_EQ(all_constants.size(), constant_count);
}

}  // namespace
