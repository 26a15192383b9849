; A flush of a pending value known to be zero is dropped: nothing has been charged since the
; previous flush, or at all. A value that is zero only on some paths is flushed.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

declare void @work()

; Nothing is ever charged: the only trace of metering is the commit.
; CHECK-LABEL: define void @charges_nothing(
; CHECK-NEXT:  call void @work()
; CHECK-NEXT:  br label %next
; CHECK:       next:
; CHECK-NEXT:  call void @work()
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret void
define void @charges_nothing() {
  call void @work()
  br label %next
next:
  call void @work()
  ret void
}

; The block's charge goes out before its first call; the second call and the return follow
; with nothing pending.
; CHECK-LABEL: define void @one_flush(
; CHECK:       store i64 %{{[0-9]+}}, i64* @__thread_local_runtime_signature
; CHECK-NEXT:  call void @work()
; CHECK-NEXT:  call void @work()
; CHECK-NEXT:  call void @__commit_tls()
; CHECK-NEXT:  ret void
define void @one_flush(i32 %a, i32* %p) {
  %b = mul i32 %a, 3
  store i32 %b, i32* %p
  call void @work()
  call void @work()
  ret void
}

; After the entry block's flush, %skip adds nothing and %work adds 2, so the join's pending
; value is a PHI of 0 and 2: flushed before the call there.
; CHECK-LABEL: define void @zero_on_one_path(
; CHECK:       skip:
; CHECK-NEXT:  br label %join
; CHECK:       join:
; CHECK:       [[FUEL:%kaz.pending.fuel.[0-9]+]] = phi i64 [ 2, %work ], [ 0, %skip ]
; CHECK:       add i64 %{{[0-9]+}}, [[FUEL]]
; CHECK:       call void @work()
; CHECK-NEXT:  call void @__commit_tls()
define void @zero_on_one_path(i1 %c, i32* %p) {
  call void @work()
  br i1 %c, label %work, label %skip
work:
  store i32 1, i32* %p
  br label %join
skip:
  br label %join
join:
  call void @work()
  ret void
}
