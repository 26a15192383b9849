; Metered code writes the thread-locals and may end the process at a commit, so claims of no
; memory writes or of a sure return cannot stand: readnone, readonly, writeonly, argmemonly,
; inaccessiblememonly, inaccessiblemem_or_argmemonly, willreturn and speculatable are stripped
; from instrumented functions, from declared functions (they may be metered where they are
; defined) and from every call of a function. Intrinsics keep theirs.
; RUN: opt -load-pass-plugin %kaz_meter -passes=kaz-meter -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-unknown-linux-gnu"

; CHECK: declare i32 @ext_readonly(i32*) [[NOUNWIND:#[0-9]+]]{{$}}
; CHECK: declare void @ext_writeonly(i32*) [[NOUNWIND]]{{$}}
; CHECK: declare i32 @ext_state() [[NOUNWIND]]{{$}}
declare i32 @ext_readonly(i32*) readonly argmemonly nounwind
declare void @ext_writeonly(i32*) writeonly inaccessiblemem_or_argmemonly nounwind
declare i32 @ext_state() inaccessiblememonly willreturn nounwind

; CHECK: define i32 @pure(i32 %a) [[NOUNWIND]] {
define i32 @pure(i32 %a) readnone willreturn speculatable nounwind {
  %b = mul i32 %a, 3
  ret i32 %b
}

; CHECK-LABEL: define i32 @caller(
; CHECK:       %x = call i32 @ext_readonly(i32* %p){{$}}
; CHECK-NEXT:  call void @ext_writeonly(i32* %p){{$}}
; CHECK-NEXT:  %y = call i32 @ext_state(){{$}}
; CHECK-NEXT:  %z = call i32 @pure(i32 %x){{$}}
; CHECK-NEXT:  call void @llvm.memset.p0i8.i64(i8* null, i8 0, i64 0, i1 false){{$}}
define i32 @caller(i32* %p) nounwind {
  %x = call i32 @ext_readonly(i32* %p) readonly argmemonly
  call void @ext_writeonly(i32* %p) writeonly
  %y = call i32 @ext_state() inaccessiblememonly willreturn
  %z = call i32 @pure(i32 %x) readnone speculatable
  call void @llvm.memset.p0i8.i64(i8* null, i8 0, i64 0, i1 false)
  %s = add i32 %y, %z
  ret i32 %s
}

; CHECK: declare void @llvm.memset.p0i8.i64({{.*}}) [[INTRINSIC:#[0-9]+]]
declare void @llvm.memset.p0i8.i64(i8* nocapture writeonly, i8, i64, i1 immarg)

; CHECK-DAG: attributes [[NOUNWIND]] = { nounwind }
; CHECK-DAG: attributes [[INTRINSIC]] = { argmemonly nofree nounwind willreturn writeonly }
