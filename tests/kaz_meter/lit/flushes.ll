; Pending fuel and signature are flushed into the thread-locals (fuel +=, signature ^=) before
; every call or invoke of a function, and before every return and resume (see commits.ll and
; unwinding.ll), so a callee's commit sees its caller's charges. Intrinsics and inline assembly
; are not calls of functions: no flush before them.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

declare i32 @callee(i32)

; Block 0 (mul, call, br: 3) is flushed before its call, block 1 (add, call, ret: 3) before its.
; CHECK-LABEL: define void @calls_in_two_blocks(
; CHECK:       %b = mul i32 %a, 5
; CHECK-NEXT:  [[F0:%[0-9]+]] = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:  [[F1:%[0-9]+]] = add i64 [[F0]], 3
; CHECK-NEXT:  store i64 [[F1]], i64* @__thread_local_fuel_used
; CHECK-NEXT:  [[S0:%[0-9]+]] = load i64, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  [[S1:%[0-9]+]] = xor i64 [[S0]], -1057461645785047258
; CHECK-NEXT:  store i64 [[S1]], i64* @__thread_local_runtime_signature
; CHECK-NEXT:  %c = call i32 @callee(i32 %b)
; CHECK:       next:
; CHECK-NEXT:  %d = add i32 %c, 2
; CHECK-NEXT:  [[F2:%[0-9]+]] = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:  [[F3:%[0-9]+]] = add i64 [[F2]], 3
; CHECK-NEXT:  store i64 [[F3]], i64* @__thread_local_fuel_used
; CHECK-NEXT:  [[S2:%[0-9]+]] = load i64, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  [[S3:%[0-9]+]] = xor i64 [[S2]], -4947044730499747903
; CHECK-NEXT:  store i64 [[S3]], i64* @__thread_local_runtime_signature
; CHECK-NEXT:  %e = call i32 @callee(i32 %d)
define void @calls_in_two_blocks(i32 %a) {
  %b = mul i32 %a, 5
  %c = call i32 @callee(i32 %b)
  br label %next
next:
  %d = add i32 %c, 2
  %e = call i32 @callee(i32 %d)
  ret void
}

; CHECK-LABEL: define i32 @invokes(
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  %r = invoke i32 @callee(i32 %b)
define i32 @invokes(i32 %a) personality i32 (...)* @__gxx_personality_v0 {
  %b = add i32 %a, 1
  %r = invoke i32 @callee(i32 %b) to label %ok unwind label %lpad
ok:
  ret i32 %r
lpad:
  %lp = landingpad { i8*, i32 } cleanup
  resume { i8*, i32 } %lp
}

; The only flush of the block is the one at its end; the memcpy and the asm get none.
; CHECK-LABEL: define void @intrinsics_and_asm(
; CHECK:       %b = mul i32 %a, 5
; CHECK-NEXT:  call void @llvm.memcpy.p0i8.p0i8.i64(
; CHECK-NEXT:  call void asm sideeffect "nop", ""()
; CHECK-NEXT:  load i64, i64* @__thread_local_fuel_used
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret void
define void @intrinsics_and_asm(i32 %a, i8* %p, i8* %q) {
  %b = mul i32 %a, 5
  call void @llvm.memcpy.p0i8.p0i8.i64(i8* %p, i8* %q, i64 16, i1 false)
  call void asm sideeffect "nop", ""()
  ret void
}

declare void @llvm.memcpy.p0i8.p0i8.i64(i8* noalias nocapture writeonly, i8* noalias nocapture readonly, i64, i1 immarg)
declare i32 @__gxx_personality_v0(...)
