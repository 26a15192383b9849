// kaz-meter: weaves execution metering into every function of the code it compiles.
//
// Runs once, at the end of clang's optimisation pipeline, so charges describe optimised code:
//   clang++-14 -O2 -fpass-plugin=build/lib/libkaz_meter.so -c solver.cpp
// Registered as `kaz-meter` too, to run alone on IR (tests/kaz_meter/lit holds one test per rule):
//   opt-14 -load-pass-plugin build/lib/libkaz_meter.so -passes=kaz-meter -S in.ll
//
// Charge of a block: the number of its instructions that stand for machine code, counted on
// the optimised IR before anything is inserted. Not counted: PHI nodes, fixed-size stack slots
// (static allocas), debug and pseudo-probe intrinsics, lifetime markers, assumptions and
// alias-scope declarations.
//
// Blocks that do no computing of their own carry neither charge nor constant. Such a block
// holds, besides uncounted instructions, only calls of functions (not intrinsics, not inline
// assembly), loads whose one use is the block's return, and a terminator that is an
// unconditional branch, `unreachable`, an invoke of a function, or a return of nothing, of a
// constant, or of a value the block loaded or got from a call.
//
// Signature constant of the block at 0-based position k in function F:
//   h = FNV-1a 64 of F's (mangled) name;  constant = mix64(h + (k + 1) * 0x9e3779b97f4a7c15)
//   mix64(z): z ^= z >> 30; z *= 0xbf58476d1ce4e5b9; z ^= z >> 27; z *= 0x94d049bb133111eb;
//             z ^= z >> 31
// Names and positions only, so every build of the same optimised code gets the same values.
//
// Placement. Each function keeps its pending fuel and signature in two locals (promoted to
// registers): each metered block adds its charge and folds its constant into them at its first
// insertion point (after PHIs and landing pads). They are flushed into the thread-locals
// __thread_local_fuel_used (+=) and __thread_local_runtime_signature (^=) before every call or
// invoke of a function, every return and every resume; that is observably the same as updating
// the thread-locals in each block, since those are read only by commits. Every return (or the
// musttail call that stands for it) is preceded by a call of __commit_tls; unwinding paths
// (landing pads, resume) never commit. Flushes of a pending value known to be zero are dropped.
// Instrumented functions, every declared function and every call of one lose the attributes
// that claim no memory writes or a guaranteed return (readnone, readonly, writeonly,
// argmemonly, inaccessiblememonly, inaccessiblemem_or_argmemonly, willreturn, speculatable):
// metered code writes the thread-locals and may end the process at a commit.
//
// Skipped, each for its reason:
//   - __check_fuel and __commit_tls: they are the metering; a commit inside the commit would
//     call itself without end.
//   - functions run at load or unload time (llvm.global_ctors / llvm.global_dtors): they would
//     commit inside dlopen and at exit, moving the globals while the host is not running a call.
//   - bodies not emitted here (available_externally): the copy that runs is the one compiled,
//     and metered, elsewhere.
//   - naked functions: their body is the author's assembly alone, run without a frame;
//     inserted code would clobber the registers that assembly reads.
//   - declarations: no body.
//
// The module must leave the runtime's symbols to the pass or declare them as the runtime
// defines them: both thread-locals as thread_local 64-bit integers, __commit_tls as
// `void __commit_tls(void)`. Anything else is reported as an error of the compilation and the
// module is left unmetered.
#include <cstdint>
#include <string>

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/InstructionSimplify.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/ValueHandle.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/Utils/PromoteMemToReg.h"

using namespace llvm;

namespace {

constexpr const char* fuel_tls_name = "__thread_local_fuel_used";
constexpr const char* signature_tls_name = "__thread_local_runtime_signature";
constexpr const char* commit_name = "__commit_tls";
constexpr const char* check_fuel_name = "__check_fuel";

// ---- Charge, exemption and signature constant of a block -------------------------------

bool emitsNoCode(const Instruction& I) {
    if (const auto* Alloca = dyn_cast<AllocaInst>(&I)) return Alloca->isStaticAlloca();
    return isa<PHINode>(I) || I.isDebugOrPseudoInst() || I.isLifetimeStartOrEnd() ||
           isa<AssumeInst>(I) || isa<NoAliasScopeDeclInst>(I);
}

// A call or invoke that transfers control to a function: what the flushes go before.
bool callsFunction(const Instruction& I) {
    const auto* CB = dyn_cast<CallBase>(&I);
    return CB != nullptr && !CB->isInlineAsm() && !isa<IntrinsicInst>(CB);
}

std::uint64_t chargeOf(const BasicBlock& BB) {
    std::uint64_t charge = 0;
    for (const Instruction& I : BB)
        if (!emitsNoCode(I)) ++charge;
    return charge;
}

bool returnsWithoutComputing(const ReturnInst& Ret) {
    const Value* V = Ret.getReturnValue();
    if (V == nullptr || isa<Constant>(V)) return true;
    const auto* Def = dyn_cast<Instruction>(V);
    return Def != nullptr && Def->getParent() == Ret.getParent() &&
           (isa<LoadInst>(Def) || callsFunction(*Def));
}

bool doesNoComputing(const BasicBlock& BB) {
    for (const Instruction& I : BB) {
        if (emitsNoCode(I) || callsFunction(I)) continue;
        if (const auto* Load = dyn_cast<LoadInst>(&I)) {
            if (Load->hasOneUse() && isa<ReturnInst>(*Load->user_begin()) &&
                cast<Instruction>(*Load->user_begin())->getParent() == &BB)
                continue;
            return false;
        }
        if (const auto* Br = dyn_cast<BranchInst>(&I)) {
            if (Br->isUnconditional()) continue;
            return false;
        }
        if (isa<UnreachableInst>(I)) continue;
        if (const auto* Ret = dyn_cast<ReturnInst>(&I)) {
            if (returnsWithoutComputing(*Ret)) continue;
            return false;
        }
        return false;
    }
    return true;
}

std::uint64_t fnv1a64(StringRef Bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : Bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint64_t mix64(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ull;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z;
}

std::uint64_t signatureConstant(std::uint64_t FunctionHash, std::uint64_t Ordinal) {
    return mix64(FunctionHash + (Ordinal + 1) * 0x9e3779b97f4a7c15ull);
}

// ---- The runtime symbols the inserted code refers to -----------------------------------

struct MeterRuntime {
    GlobalVariable* Fuel;
    GlobalVariable* Signature;
    FunctionCallee Commit;
};

std::string describe(const GlobalValue& GV) {
    std::string Text;
    raw_string_ostream OS(Text);
    if (const auto* Var = dyn_cast<GlobalVariable>(&GV)) {
        OS << (Var->isThreadLocal() ? "a thread-local " : "a variable (not thread-local) of type ");
        Var->getValueType()->print(OS);
        if (Var->isThreadLocal()) OS << " variable";
    } else if (const auto* F = dyn_cast<Function>(&GV)) {
        OS << "a function of type ";
        F->getFunctionType()->print(OS);
    } else {
        OS << "an alias or ifunc";
    }
    return OS.str();
}

// A mis-declared runtime symbol is the user's mistake: reported as an error of the
// compilation (no crash), after which the module is left as it is.
void reportMisdeclared(Module& M, const GlobalValue& GV, StringRef Wanted) {
    M.getContext().emitError(Twine("kaz-meter: ") + GV.getName() + " must be " + Wanted +
                             ", but " + M.getModuleIdentifier() + " declares it as " +
                             describe(GV) + "; declare it as the metering runtime's "
                             "metering.hpp does, or not at all");
}

constexpr const char* counter_shape = "a thread_local 64-bit integer variable";
constexpr const char* commit_shape = "the function void __commit_tls(void)";

bool isCounter(const GlobalValue& GV) {
    const auto* Var = dyn_cast<GlobalVariable>(&GV);
    return Var != nullptr && Var->isThreadLocal() &&
           Var->getValueType() == Type::getInt64Ty(GV.getContext());
}

bool isCommit(const GlobalValue& GV) {
    const auto* F = dyn_cast<Function>(&GV);
    return F != nullptr &&
           F->getFunctionType() == FunctionType::get(Type::getVoidTy(GV.getContext()), false);
}

// Reports every runtime symbol the module declares in another shape than the runtime's.
bool runtimeDeclarationsFit(Module& M) {
    bool Fit = true;
    auto check = [&](const char* Name, bool (*Fits)(const GlobalValue&), const char* Wanted) {
        const GlobalValue* GV = M.getNamedValue(Name);
        if (GV == nullptr || Fits(*GV)) return;
        reportMisdeclared(M, *GV, Wanted);
        Fit = false;
    };
    check(fuel_tls_name, isCounter, counter_shape);
    check(signature_tls_name, isCounter, counter_shape);
    check(commit_name, isCommit, commit_shape);
    return Fit;
}

GlobalVariable* threadLocalCounter(Module& M, StringRef Name) {
    if (GlobalVariable* GV = M.getGlobalVariable(Name, /*AllowInternal=*/true)) return GV;
    auto* GV = new GlobalVariable(M, Type::getInt64Ty(M.getContext()), /*isConstant=*/false,
                                  GlobalValue::ExternalLinkage, /*Initializer=*/nullptr, Name,
                                  /*InsertBefore=*/nullptr, GlobalValue::InitialExecTLSModel);
    GV->setVisibility(GlobalValue::HiddenVisibility);
    return GV;
}

// The runtime's symbols, declared where the module lacks them; runtimeDeclarationsFit(M)
// holds.
MeterRuntime meterRuntime(Module& M) {
    LLVMContext& Ctx = M.getContext();
    FunctionCallee Commit =
        M.getOrInsertFunction(commit_name, FunctionType::get(Type::getVoidTy(Ctx), false));
    if (auto* F = cast<Function>(Commit.getCallee()); F->isDeclaration()) {
        F->setVisibility(GlobalValue::HiddenVisibility);
        F->setDSOLocal(true);
        F->addFnAttr(Attribute::NoUnwind);
    }
    return {threadLocalCounter(M, fuel_tls_name), threadLocalCounter(M, signature_tls_name),
            Commit};
}

// Memory and termination claims that stop holding once code writes the thread-locals and
// may end the process at a commit. Holder is a Function or a call site.
template <class Holder>
void stripPurityClaims(Holder& H) {
    static constexpr Attribute::AttrKind Claims[] = {
        Attribute::ReadNone,   Attribute::ReadOnly,   Attribute::WriteOnly,
        Attribute::ArgMemOnly, Attribute::InaccessibleMemOnly,
        Attribute::InaccessibleMemOrArgMemOnly,       Attribute::WillReturn,
        Attribute::Speculatable};
    for (Attribute::AttrKind Kind : Claims) H.removeFnAttr(Kind);
}

// Functions named in llvm.global_ctors / llvm.global_dtors run at load or unload time.
DenseSet<const Function*> loadTimeFunctions(Module& M) {
    DenseSet<const Function*> Result;
    for (const char* ListName : {"llvm.global_ctors", "llvm.global_dtors"}) {
        const GlobalVariable* List = M.getGlobalVariable(ListName);
        if (List == nullptr || !List->hasInitializer()) continue;
        const auto* Entries = dyn_cast<ConstantArray>(List->getInitializer());
        if (Entries == nullptr) continue;
        for (const Use& Entry : Entries->operands())
            if (const auto* S = dyn_cast<ConstantStruct>(Entry.get()))
                if (const auto* Fn = dyn_cast<Function>(S->getOperand(1)->stripPointerCasts()))
                    Result.insert(Fn);
    }
    return Result;
}

// ---- Instrumenting one function --------------------------------------------------------

class FunctionMeter {
public:
    FunctionMeter(Function& F, const MeterRuntime& RT)
        : F(F), RT(RT), I64(Type::getInt64Ty(F.getContext())) {}

    void run() {
        // Decide everything on the code as the optimiser left it, before inserting anything.
        struct Step {
            Instruction* At;  // the block's first insertion point, fixed before any insertion
            std::uint64_t Charge, Constant;
        };
        SmallVector<Step, 32> Steps;
        SmallVector<Instruction*, 32> Calls, Exits;
        const std::uint64_t FunctionHash = fnv1a64(F.getName());
        std::uint64_t Ordinal = 0;
        for (BasicBlock& BB : F) {
            if (!doesNoComputing(BB))
                Steps.push_back({&*BB.getFirstInsertionPt(), chargeOf(BB),
                                 signatureConstant(FunctionHash, Ordinal)});
            for (Instruction& I : BB) {
                if (callsFunction(I)) Calls.push_back(&I);
                if (isa<ReturnInst>(I) || isa<ResumeInst>(I)) Exits.push_back(&I);
            }
            ++Ordinal;
        }

        SmallPtrSet<PHINode*, 32> PhisBefore;
        for (BasicBlock& BB : F)
            for (PHINode& Phi : BB.phis()) PhisBefore.insert(&Phi);

        createPending();
        for (const Step& S : Steps) addBlockStep(S.At, S.Charge, S.Constant);
        for (Instruction* Call : Calls) {
            auto* CI = dyn_cast<CallInst>(Call);
            flushBefore(Call);
            if (CI != nullptr && CI->isMustTailCall()) commitBefore(Call);  // its ret must follow it
        }
        for (Instruction* Exit : Exits) {
            if (isa<ReturnInst>(Exit) && Exit->getParent()->getTerminatingMustTailCall() != nullptr)
                continue;
            flushBefore(Exit);
            if (isa<ReturnInst>(Exit)) commitBefore(Exit);
        }

        DominatorTree DT(F);
        PromoteMemToReg({PendingFuel, PendingSignature}, DT);
        foldPending(PhisBefore);
        dropZeroFlushes();
    }

private:
    // A thread-local update: TlsLoad, Update = TlsLoad op pending, store of Update.
    struct Flush {
        LoadInst* TlsLoad;
        BinaryOperator* Update;
        StoreInst* TlsStore;
    };

    void createPending() {
        IRBuilder<> B(&*F.getEntryBlock().getFirstInsertionPt());
        PendingFuel = B.CreateAlloca(I64, nullptr, "kaz.pending.fuel");
        PendingSignature = B.CreateAlloca(I64, nullptr, "kaz.pending.signature");
        B.CreateStore(B.getInt64(0), PendingFuel);
        B.CreateStore(B.getInt64(0), PendingSignature);
    }

    void addBlockStep(Instruction* At, std::uint64_t Charge, std::uint64_t Constant) {
        IRBuilder<> B(At);
        auto bump = [&](AllocaInst* Pending, Instruction::BinaryOps Op, std::uint64_t Amount) {
            Value* Old = B.CreateLoad(I64, Pending);
            Value* New = B.CreateBinOp(Op, Old, B.getInt64(Amount));
            BlockSteps.push_back(cast<Instruction>(New));
            B.CreateStore(New, Pending);
        };
        bump(PendingFuel, Instruction::Add, Charge);
        bump(PendingSignature, Instruction::Xor, Constant);
    }

    void flushBefore(Instruction* At) {
        IRBuilder<> B(At);
        auto move = [&](AllocaInst* Pending, GlobalVariable* Tls, Instruction::BinaryOps Op) {
            Value* Amount = B.CreateLoad(I64, Pending);
            LoadInst* Old = B.CreateLoad(I64, Tls);
            auto* New = cast<BinaryOperator>(B.CreateBinOp(Op, Old, Amount));
            StoreInst* Store = B.CreateStore(New, Tls);
            B.CreateStore(B.getInt64(0), Pending);
            Flushes.push_back({Old, New, Store});
        };
        move(PendingFuel, RT.Fuel, Instruction::Add);
        move(PendingSignature, RT.Signature, Instruction::Xor);
    }

    void commitBefore(Instruction* At) {
        IRBuilder<> B(At);
        CallInst* Call = B.CreateCall(RT.Commit);
        Call->setDoesNotThrow();
        if (!Call->getDebugLoc())
            if (DISubprogram* SP = F.getSubprogram())
                Call->setDebugLoc(DILocation::get(F.getContext(), 0, 0, SP));
    }

    // Folds the pass's own arithmetic and the PHIs promotion made for it; later pipeline
    // stages do not run, so nothing else would.
    void foldPending(const SmallPtrSetImpl<PHINode*>& PhisBefore) {
        SmallVector<WeakVH, 64> Work(BlockSteps.begin(), BlockSteps.end());
        for (BasicBlock& BB : F)
            for (PHINode& Phi : BB.phis())
                if (!PhisBefore.count(&Phi)) Work.push_back(&Phi);
        const SimplifyQuery Query(F.getParent()->getDataLayout());
        for (bool Changed = true; Changed;) {
            Changed = false;
            for (WeakVH& Handle : Work) {
                auto* I = cast_or_null<Instruction>(Handle);
                if (I == nullptr) continue;
                Value* Simpler = SimplifyInstruction(I, Query);
                if (Simpler == I || (Simpler == nullptr && !I->use_empty())) continue;
                if (Simpler != nullptr) I->replaceAllUsesWith(Simpler);
                I->eraseFromParent();
                Changed = true;
            }
        }
    }

    void dropZeroFlushes() {
        for (const Flush& Fl : Flushes) {
            auto* Amount = dyn_cast<ConstantInt>(Fl.Update->getOperand(1));
            if (Amount == nullptr || !Amount->isZero()) continue;
            Fl.TlsStore->eraseFromParent();
            Fl.Update->eraseFromParent();
            Fl.TlsLoad->eraseFromParent();
        }
    }

    Function& F;
    const MeterRuntime& RT;
    Type* I64;
    AllocaInst* PendingFuel = nullptr;
    AllocaInst* PendingSignature = nullptr;
    SmallVector<Instruction*, 64> BlockSteps;
    SmallVector<Flush, 32> Flushes;
};

bool isMetered(const Function& F, const DenseSet<const Function*>& LoadTime) {
    if (F.isDeclaration() || F.hasAvailableExternallyLinkage()) return false;
    if (F.hasFnAttribute(Attribute::Naked) || LoadTime.count(&F)) return false;
    return F.getName() != commit_name && F.getName() != check_fuel_name;
}

struct MeterPass : PassInfoMixin<MeterPass> {
    PreservedAnalyses run(Module& M, ModuleAnalysisManager&) {
        if (!runtimeDeclarationsFit(M)) return PreservedAnalyses::all();
        const DenseSet<const Function*> LoadTime = loadTimeFunctions(M);
        SmallVector<Function*, 64> Targets;
        for (Function& F : M)
            if (isMetered(F, LoadTime)) Targets.push_back(&F);
        if (Targets.empty()) return PreservedAnalyses::all();

        const MeterRuntime RT = meterRuntime(M);
        for (Function* F : Targets) FunctionMeter(*F, RT).run();
        // Functions declared here may be metered where they are defined: no function and no
        // call of one may claim purity.
        for (Function& F : M) {
            if (!F.isIntrinsic()) stripPurityClaims(F);
            for (Instruction& I : instructions(F))
                if (callsFunction(I)) stripPurityClaims(cast<CallBase>(I));
        }
        return PreservedAnalyses::none();
    }
    static bool isRequired() { return true; }
};

constexpr const char* pass_name = "kaz-meter";

// At the end of every optimisation pipeline (how clang's -fpass-plugin= runs it), and by name
// for opt's -passes=kaz-meter.
void registerMeterPass(PassBuilder& PB) {
    PB.registerOptimizerLastEPCallback(
        [](ModulePassManager& MPM, OptimizationLevel) { MPM.addPass(MeterPass()); });
    PB.registerPipelineParsingCallback(
        [](StringRef Name, ModulePassManager& MPM, ArrayRef<PassBuilder::PipelineElement>) {
            if (Name != pass_name) return false;
            MPM.addPass(MeterPass());
            return true;
        });
}

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK __attribute__((visibility("default"))) ::llvm::PassPluginLibraryInfo
llvmGetPassPluginInfo() {
    return {LLVM_PLUGIN_API_VERSION, pass_name, "1", registerMeterPass};
}
