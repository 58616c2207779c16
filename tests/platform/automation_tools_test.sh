#!/bin/sh
# Registers the sample control with regsvr32 into a fresh registry root, drives it by ProgID and
# DISPID through dispcall, checks reg's view of the registration, then unregisters it.
set -eu
bin="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export ETOVASK_REGISTRY_ROOT="$root"
lib="$bin/libetovask_sample_control.so"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin/regsvr32" /s "$lib" || fail "regsvr32 exit $?"
"$bin/reg" query 'HKCR\ETOVASK.SampleCtrl.1\CLSID' /ve | grep -q '{5E7A1C30-2B4D-4F6E-8A90-1C2D3E4F5A6B}' \
  || fail "ProgID not registered"

out=$("$bin/dispcall" ETOVASK.SampleCtrl.1 \
  call 10 i4:40 i2:2 \
  put 2 's:字典' \
  get 2 \
  get 5 \
  call 12 's:ㄓㄨㄤˋ' i2:8 \
  call 12 's:ㄓㄨㄤˋ' i2:7 \
  put 4 bool:true \
  get 4 \
  call 16)
expected='42
OK
字典
4
TRUE
FALSE
OK
TRUE
'
[ "$out" = "$(printf '%s' "$expected")" ] || fail "dispcall printed:
$out"

# A step may come as one argument, as scripts quote it.
out=$("$bin/dispcall" ETOVASK.SampleCtrl.1 'call 10 i4:40 i2:2' 'put 2 s:字典' 'get 2')
[ "$out" = "$(printf '42\nOK\n字典')" ] || fail "one-argument steps printed:
$out"

# Errors end the run with status 3 and a message; bad arguments with status 1.
set +e
"$bin/dispcall" ETOVASK.SampleCtrl.1 call 999 2>/dev/null; [ $? -eq 3 ] || fail "unknown DISPID"
"$bin/dispcall" ETOVASK.SampleCtrl.1 call 10 i4:1 2>/dev/null; [ $? -eq 3 ] || fail "arg count"
"$bin/dispcall" ETOVASK.SampleCtrl.1 call 10 i2:70000 i4:1 2>/dev/null; [ $? -eq 1 ] || fail "range"
"$bin/dispcall" ETOVASK.SampleCtrl.1 frob 1 2>/dev/null; [ $? -eq 1 ] || fail "unknown step"
"$bin/regsvr32" /s "$root/none.so"; [ $? -eq 3 ] || fail "missing library"
"$bin/regsvr32" /s "$bin/libetovask_runtime.so"; [ $? -eq 4 ] || fail "no entry point"
set -e

"$bin/regsvr32" /u /s "$lib" || fail "unregister exit $?"
set +e
"$bin/dispcall" ETOVASK.SampleCtrl.1 get 1 2>/dev/null; [ $? -eq 2 ] || fail "still creatable"
set -e

# A control is registered by the path regsvr32 is given, made absolute but not resolved: reached
# through a linked folder or a relative path, the registry names that place.
mkdir "$root/real"
cp "$lib" "$bin/libetovask_runtime.so" "$root/real/"
ln -s "$root/real" "$root/linked"
"$bin/regsvr32" /s "$root/linked/libetovask_sample_control.so" || fail "regsvr32 through a link"
"$bin/reg" query 'HKCR\CLSID\{5E7A1C30-2B4D-4F6E-8A90-1C2D3E4F5A6B}\InprocServer32' /ve \
  | grep -q -F "$root/linked/libetovask_sample_control.so" || fail "not registered where it was given"
(cd "$root/real" && "$bin/regsvr32" /s ./libetovask_sample_control.so) || fail "relative path"
"$bin/reg" query 'HKCR\CLSID\{5E7A1C30-2B4D-4F6E-8A90-1C2D3E4F5A6B}\InprocServer32' /ve \
  | grep -q -F "$root/real/libetovask_sample_control.so" || fail "relative path not made absolute"
"$bin/regsvr32" /u /s "$root/real/libetovask_sample_control.so" || fail "unregister exit $?"

# reg add / query / delete on the product key, as the scripts use it.
key='HKLM\SOFTWARE\Velnor\e-Tovask Dict'
"$bin/reg" add "$key" /v RootPath /d /opt/etovask/ /f
"$bin/reg" add "$key" /v Version /d CLIENT
"$bin/reg" query "$key" /v rootpath | grep -q 'RootPath    REG_SZ    /opt/etovask/' || fail "reg query"
"$bin/reg" delete "$key" /v Version /f
set +e
"$bin/reg" query "$key" /v Version >/dev/null 2>&1; [ $? -eq 1 ] || fail "value not deleted"
set -e
"$bin/reg" delete 'HKLM\SOFTWARE\Velnor' /f
set +e
"$bin/reg" query "$key" >/dev/null 2>&1; [ $? -eq 1 ] || fail "key not deleted"
set -e
echo PASS
