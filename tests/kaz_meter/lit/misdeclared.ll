; A module that declares a runtime symbol in another shape than the metering runtime's is the
; user's mistake: the pass reports it as an error of the compilation, naming the symbol, the
; shape it needs and the one found, and the compiler stops without a crash or stack dump.
; RUN: split-file %s %t
; RUN: not opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %t/fuel-not-thread-local.ll 2>&1 | FileCheck %s --check-prefix=NOT-TLS --implicit-check-not="Stack dump"
; RUN: not opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %t/signature-i32.ll 2>&1 | FileCheck %s --check-prefix=I32 --implicit-check-not="Stack dump"
; RUN: not opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %t/fuel-function.ll 2>&1 | FileCheck %s --check-prefix=FUNCTION --implicit-check-not="Stack dump"
; RUN: not opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %t/commit-returns-i32.ll 2>&1 | FileCheck %s --check-prefix=COMMIT --implicit-check-not="Stack dump"
; RUN: not opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %t/commit-variable.ll 2>&1 | FileCheck %s --check-prefix=COMMIT-VAR --implicit-check-not="Stack dump"
; The same mistake met where users meet it, compiling C with the pass in clang's pipeline.
; RUN: not %clang -O2 -fpass-plugin=%kaz_meter -c %t/fuel-int.c -o %t/fuel-int.o 2>&1 | FileCheck %s --check-prefix=CLANG --implicit-check-not="Stack dump"

; NOT-TLS: error: kaz-meter: __thread_local_fuel_used must be a thread_local 64-bit integer variable, but {{.*}}fuel-not-thread-local.ll declares it as a variable (not thread-local) of type i64; declare it as the metering runtime's metering.hpp does, or not at all
; I32: error: kaz-meter: __thread_local_runtime_signature must be a thread_local 64-bit integer variable, but {{.*}} declares it as a thread-local i32 variable;
; FUNCTION: error: kaz-meter: __thread_local_fuel_used must be a thread_local 64-bit integer variable, but {{.*}} declares it as a function of type i64 ();
; COMMIT: error: kaz-meter: __commit_tls must be the function void __commit_tls(void), but {{.*}} declares it as a function of type i32 ();
; COMMIT-VAR: error: kaz-meter: __commit_tls must be the function void __commit_tls(void), but {{.*}} declares it as a variable (not thread-local) of type i8;
; CLANG: error: kaz-meter: __thread_local_fuel_used must be a thread_local 64-bit integer variable, but {{.*}}fuel-int.c declares it as a variable (not thread-local) of type i32;

;--- fuel-not-thread-local.ll
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"
@__thread_local_fuel_used = external global i64
define i32 @f(i32 %a) {
  %b = add i32 %a, 1
  ret i32 %b
}

;--- signature-i32.ll
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"
@__thread_local_runtime_signature = external thread_local(initialexec) global i32
define i32 @f(i32 %a) {
  %b = add i32 %a, 1
  ret i32 %b
}

;--- fuel-function.ll
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"
declare i64 @__thread_local_fuel_used()
define i32 @f(i32 %a) {
  %b = add i32 %a, 1
  ret i32 %b
}

;--- commit-returns-i32.ll
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"
declare i32 @__commit_tls()
define i32 @f(i32 %a) {
  %b = add i32 %a, 1
  ret i32 %b
}

;--- commit-variable.ll
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"
@__commit_tls = external global i8
define i32 @f(i32 %a) {
  %b = add i32 %a, 1
  ret i32 %b
}

;--- fuel-int.c
int __thread_local_fuel_used;
int twice(int a) { return 2 * a + __thread_local_fuel_used; }
