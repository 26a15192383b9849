; Functions the pass leaves as they are, each for its reason (see the pass's banner): the two
; metering routines, functions run at load or unload time, bodies emitted elsewhere
; (available_externally) and naked functions. An ordinary function beside them is metered.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s --implicit-check-not=__thread_local_fuel_used --implicit-check-not=__commit_tls

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

@llvm.global_ctors = appending global [1 x { i32, void ()*, i8* }] [{ i32, void ()*, i8* } { i32 65535, void ()* @at_load, i8* null }]
@llvm.global_dtors = appending global [1 x { i32, void ()*, i8* }] [{ i32, void ()*, i8* } { i32 65535, void ()* bitcast (i32 ()* @at_unload to void ()*), i8* null }]

; CHECK: @__thread_local_fuel_used = thread_local(initialexec) global i64 0
@__thread_local_fuel_used = thread_local(initialexec) global i64 0
@__thread_local_runtime_signature = thread_local(initialexec) global i64 0
@__fuel_remaining = global i64 10000
@counter = global i32 0

; CHECK-LABEL: define void @__check_fuel(i64 %amount)
; CHECK-NEXT:  atomicrmw sub i64* @__fuel_remaining, i64 %amount monotonic
; CHECK-NEXT:  ret void
define void @__check_fuel(i64 %amount) {
  %left = atomicrmw sub i64* @__fuel_remaining, i64 %amount monotonic
  ret void
}

; CHECK-LABEL: define void @__commit_tls()
; CHECK-NEXT:  %fuel = load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT:  call void @__check_fuel(i64 %fuel)
; CHECK-NEXT:  store i64 0, i64* @__thread_local_fuel_used
; CHECK-NEXT:  ret void
define void @__commit_tls() {
  %fuel = load i64, i64* @__thread_local_fuel_used
  call void @__check_fuel(i64 %fuel)
  store i64 0, i64* @__thread_local_fuel_used
  ret void
}

; CHECK-LABEL: define void @at_load()
; CHECK-NEXT:  store i32 1, i32* @counter
; CHECK-NEXT:  ret void
define void @at_load() {
  store i32 1, i32* @counter
  ret void
}

; CHECK-LABEL: define i32 @at_unload()
; CHECK-NEXT:  %v = load i32, i32* @counter
; CHECK-NEXT:  %w = add i32 %v, 1
; CHECK-NEXT:  ret i32 %w
define i32 @at_unload() {
  %v = load i32, i32* @counter
  %w = add i32 %v, 1
  ret i32 %w
}

; CHECK-LABEL: define available_externally i32 @inline_copy(i32 %a)
; CHECK-NEXT:  %b = mul i32 %a, 7
; CHECK-NEXT:  ret i32 %b
define available_externally i32 @inline_copy(i32 %a) {
  %b = mul i32 %a, 7
  ret i32 %b
}

; CHECK-LABEL: define void @bare()
; CHECK-NEXT:  call void asm sideeffect "ret", ""()
; CHECK-NEXT:  unreachable
define void @bare() naked noinline {
  call void asm sideeffect "ret", ""()
  unreachable
}

; CHECK-LABEL: define i32 @ordinary(i32 %a)
; CHECK:       load i64, i64* @__thread_local_fuel_used
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_fuel_used
; CHECK:       call void @__commit_tls()
define i32 @ordinary(i32 %a) {
  %b = mul i32 %a, 7
  ret i32 %b
}
