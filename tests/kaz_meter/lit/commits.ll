; Every return commits: the pending counts are flushed, then __commit_tls is called right
; before the `ret`. A musttail call stands for the return that must follow it, so the commit
; goes before the call; an ordinary tail call commits after it, before the `ret`.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

declare i32 @callee(i32)

; Each return carries the entry block's charge (2) and its own (2 and 1).
; CHECK-LABEL: define i32 @two_returns(
; CHECK:       minus:
; CHECK:       add i64 %{{[0-9]+}}, 4
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret i32 %m
; CHECK:       plus:
; CHECK:       add i64 %{{[0-9]+}}, 3
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret i32 %a
define i32 @two_returns(i32 %a) {
  %neg = icmp slt i32 %a, 0
  br i1 %neg, label %minus, label %plus
minus:
  %m = sub i32 0, %a
  ret i32 %m
plus:
  ret i32 %a
}

; CHECK-LABEL: define i32 @forwards(
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  %r = musttail call i32 @callee(i32 %b)
; CHECK-NEXT:  ret i32 %r
define i32 @forwards(i32 %a) {
  %b = add i32 %a, 1
  %r = musttail call i32 @callee(i32 %b)
  ret i32 %r
}

; CHECK-LABEL: define i32 @tail_not_must(
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  %r = tail call i32 @callee(i32 %b)
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret i32 %r
define i32 @tail_not_must(i32 %a) {
  %b = add i32 %a, 1
  %r = tail call i32 @callee(i32 %b)
  ret i32 %r
}

; The commit is declared as the runtime defines it.
; CHECK: declare hidden void @__commit_tls() [[NOUNWIND:#[0-9]+]]
; CHECK: attributes [[NOUNWIND]] = { nounwind }
