; Charge of a block: its instructions that stand for machine code. PHIs, static allocas,
; lifetime markers, assumptions and alias-scope declarations are not counted; dynamic allocas
; and the terminator are. Signature constant of block k of F: mix64(fnv1a64(F) + (k+1) * golden);
; the values below were computed apart from the pass, from the rule in its banner.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

; The pass declares the thread-locals when the module does not.
; CHECK: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
; CHECK: @__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64

; Counted: bitcast, store, load, icmp, mul, ret.
; CHECK-LABEL: define i32 @straight(
; CHECK:      %r = mul i32 %v, 3
; CHECK-NEXT: [[F:%[0-9]+]] = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT: [[F2:%[0-9]+]] = add i64 [[F]], 6
; CHECK-NEXT: store i64 [[F2]], i64* @__thread_local_fuel_used
; CHECK-NEXT: [[S:%[0-9]+]] = load i64, i64* @__thread_local_runtime_signature
; CHECK-NEXT: [[S2:%[0-9]+]] = xor i64 [[S]], 706296227892471791
; CHECK-NEXT: store i64 [[S2]], i64* @__thread_local_runtime_signature
define i32 @straight(i32 %a) {
  %slot = alloca i32, align 4
  %p = bitcast i32* %slot to i8*
  call void @llvm.lifetime.start.p0i8(i64 4, i8* %p)
  store i32 %a, i32* %slot, align 4
  %v = load i32, i32* %slot, align 4
  %pos = icmp sgt i32 %v, 0
  call void @llvm.assume(i1 %pos)
  call void @llvm.experimental.noalias.scope.decl(metadata !0)
  call void @llvm.lifetime.end.p0i8(i64 4, i8* %p)
  %r = mul i32 %v, 3
  ret i32 %r
}

; Block 0 only branches: no charge, no constant. Block 1 (the loop) charges 4 on every pass,
; its PHIs uncounted; block 2 charges 3, its dynamic alloca counted.
; CHECK-LABEL: define i32 @loop(
; CHECK:       entry:
; CHECK-NEXT:  br label %body
; CHECK:       body:
; CHECK-NEXT:  [[SIG:%kaz.pending.signature.0]] = phi i64 [ 0, %entry ], [ [[SIG2:%[0-9]+]], %body ]
; CHECK-NEXT:  [[FUEL:%kaz.pending.fuel.0]] = phi i64 [ 0, %entry ], [ [[FUEL2:%[0-9]+]], %body ]
; CHECK:       [[FUEL2]] = add i64 [[FUEL]], 4
; CHECK-NEXT:  [[SIG2]] = xor i64 [[SIG]], -6267053962480763812
; CHECK:       exit:
; CHECK-NEXT:  [[FUEL3:%[0-9]+]] = add i64 [[FUEL2]], 3
; CHECK-NEXT:  [[SIG3:%[0-9]+]] = xor i64 [[SIG2]], 1351746897831825819
; CHECK:       add i64 %{{[0-9]+}}, [[FUEL3]]
; CHECK:       xor i64 %{{[0-9]+}}, [[SIG3]]
define i32 @loop(i32 %n) {
entry:
  br label %body
body:
  %i = phi i32 [ 0, %entry ], [ %next, %body ]
  %acc = phi i32 [ 1, %entry ], [ %acc2, %body ]
  %acc2 = mul i32 %acc, 3
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, %n
  br i1 %done, label %exit, label %body
exit:
  %dyn = alloca i32, i32 %n
  store i32 %acc2, i32* %dyn
  ret i32 %acc2
}

declare void @llvm.lifetime.start.p0i8(i64, i8* nocapture)
declare void @llvm.lifetime.end.p0i8(i64, i8* nocapture)
declare void @llvm.assume(i1)
declare void @llvm.experimental.noalias.scope.decl(metadata)

!0 = !{!1}
!1 = distinct !{!1, !2}
!2 = distinct !{!2}
