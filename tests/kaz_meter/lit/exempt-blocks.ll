; Blocks that do no computing of their own carry no metering: those that only call, only
; branch, only return nothing, a constant, a value they load or a call's result. Their
; functions still commit at every return. A block that does any work of its own is metered.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

@g = global i32 0

declare void @work()
declare i32 @value()
declare void @use(i32)

; CHECK-LABEL: define void @only_calls(
; CHECK-NOT:   @__thread_local_
; CHECK:       call void @work()
; CHECK-NEXT:  call void @work()
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret void
define void @only_calls() {
  call void @work()
  call void @work()
  ret void
}

; CHECK-LABEL: define i32 @returns_constant(
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret i32 7
define i32 @returns_constant() {
  ret i32 7
}

; CHECK-LABEL: define i32 @returns_loaded(
; CHECK-NEXT:  %v = load i32, i32* @g
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret i32 %v
define i32 @returns_loaded() {
  %v = load i32, i32* @g
  ret i32 %v
}

; CHECK-LABEL: define i32 @returns_call_result(
; CHECK-NEXT:  %v = call i32 @value()
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret i32 %v
define i32 @returns_call_result() {
  %v = call i32 @value()
  ret i32 %v
}

; CHECK-LABEL: define void @branches_then_unreachable(
; CHECK-NOT:   @__thread_local_
; CHECK:       unreachable
define void @branches_then_unreachable() {
  br label %next
next:
  unreachable
}

; An invoke ends its block without computing; the landing pad does compute (see unwinding.ll).
; CHECK-LABEL: define void @invokes() personality
; CHECK-NEXT:  invoke void @work()
define void @invokes() personality i32 (...)* @__gxx_personality_v0 {
  invoke void @work() to label %ok unwind label %lpad
ok:
  ret void
lpad:
  %lp = landingpad { i8*, i32 } cleanup
  resume { i8*, i32 } %lp
}

; Not exempt: the loaded value also goes to a call, the returned value is an argument, the
; value is loaded in another block than the one returning it (both blocks metered: 2 + 1, and
; the constants of blocks 0 and 1 folded together).
; CHECK-LABEL: define i32 @load_also_passed_on(
; CHECK:       add i64 %{{[0-9]+}}, 3
; CHECK:       call void @use(i32 %v)
; CHECK:       call void @__commit_tls()
define i32 @load_also_passed_on() {
  %v = load i32, i32* @g
  call void @use(i32 %v)
  ret i32 %v
}

; CHECK-LABEL: define i32 @returns_argument(
; CHECK:       add i64 %{{[0-9]+}}, 1
; CHECK:       call void @__commit_tls()
define i32 @returns_argument(i32 %a) {
  ret i32 %a
}

; CHECK-LABEL: define i32 @loads_elsewhere(
; CHECK:       next:
; CHECK:       add i64 %{{[0-9]+}}, 3
; CHECK:       xor i64 %{{[0-9]+}}, -1761230853138040657
; CHECK:       call void @__commit_tls()
define i32 @loads_elsewhere() {
  %v = load i32, i32* @g
  br label %next
next:
  ret i32 %v
}

declare i32 @__gxx_personality_v0(...)
