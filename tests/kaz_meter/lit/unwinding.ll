; Unwinding paths never commit: a landing pad is metered like any block (its step goes after
; the landingpad instruction) and its pending counts are flushed before `resume`, so they stay
; with the thread until its next commit; no __commit_tls on the way out.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

declare void @may_throw()
declare void @cleanup(i8*)

; The cleanup block: landingpad, extractvalue, call, resume (4), flushed before its call; the
; resume has nothing left to flush.
; CHECK-LABEL: define void @guarded(
; CHECK:       ok:
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret void
; CHECK:       lpad:
; CHECK-NEXT:  %lp = landingpad { i8*, i32 }
; CHECK-NEXT:  cleanup
; CHECK-NEXT:  %obj = extractvalue { i8*, i32 } %lp, 0
; CHECK-NEXT:  load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:  add i64 %{{[0-9]+}}, 4
; CHECK-NOT:   @__commit_tls
; CHECK:       call void @cleanup(i8* %obj)
; CHECK-NEXT:  resume { i8*, i32 } %lp
define void @guarded() personality i32 (...)* @__gxx_personality_v0 {
  invoke void @may_throw() to label %ok unwind label %lpad
ok:
  ret void
lpad:
  %lp = landingpad { i8*, i32 } cleanup
  %obj = extractvalue { i8*, i32 } %lp, 0
  call void @cleanup(i8* %obj)
  resume { i8*, i32 } %lp
}

; A pad that calls nothing (landingpad, extractvalue, mul, store, resume: 5) is flushed right
; before `resume`, still without a commit.
; CHECK-LABEL: define i32 @rethrows(
; CHECK:       lpad:
; CHECK:       %sel = extractvalue { i8*, i32 } %lp, 1
; CHECK-NEXT:  %twice = mul i32 %sel, 2
; CHECK-NEXT:  store i32 %twice, i32* @last_selector
; CHECK-NEXT:  load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:  add i64 %{{[0-9]+}}, 5
; CHECK-NEXT:  store i64 %{{[0-9]+}}, i64* @__thread_local_fuel_used
; CHECK-NEXT:  load i64, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  xor i64
; CHECK-NEXT:  store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  resume { i8*, i32 } %lp
define i32 @rethrows(i32 %a) personality i32 (...)* @__gxx_personality_v0 {
  invoke void @may_throw() to label %ok unwind label %lpad
ok:
  ret i32 %a
lpad:
  %lp = landingpad { i8*, i32 } cleanup
  %sel = extractvalue { i8*, i32 } %lp, 1
  %twice = mul i32 %sel, 2
  store i32 %twice, i32* @last_selector
  resume { i8*, i32 } %lp
}

@last_selector = global i32 0

declare i32 @__gxx_personality_v0(...)
