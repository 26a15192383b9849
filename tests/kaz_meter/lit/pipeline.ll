; The pass also sits at the end of every optimisation pipeline (how clang's -fpass-plugin= runs
; it), once, after the optimiser: here opt's O2 pipeline first folds the loop away, and the
; metered code is what is left.
; RUN: opt -load-pass-plugin %kaz_meter -passes='default<O2>' -S %s | FileCheck %s
; RUN: opt -load-pass-plugin %kaz_meter -passes='default<O0>' -S %s | FileCheck %s --check-prefix=O0

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

; At O2 only `ret i32 45` is left: nothing charged, one commit.
; CHECK-LABEL: define i32 @sum_to_nine()
; CHECK-NEXT:  entry:
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret i32 45
; CHECK-NEXT:  }

; At O0 the loop stays and is metered.
; O0-LABEL: define i32 @sum_to_nine()
; O0:       loop:
; O0:       add i64 %kaz.pending.fuel
; O0:       call void @__commit_tls()
; O0-NEXT:  ret i32
; O0-NOT:   call void @__commit_tls()
define i32 @sum_to_nine() {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %s = phi i32 [ 0, %entry ], [ %s2, %loop ]
  %s2 = add i32 %s, %i
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, 10
  br i1 %done, label %exit, label %loop
exit:
  ret i32 %s2
}
