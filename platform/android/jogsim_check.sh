#!/bin/sh
# Runs jogsim of the device flavour briefly and checks that its services are Android's own: log
# lines in liblog's layout on standard error ("TAG P MM-DD HH:MM:SS PID TID text", where the host
# layer writes the threadtime layout), and back traces in the watchdog's dump with libbacktrace's
# frame lines ("#NN pc <16 hex digits>  <path> (<function>+<offset>)", no 0x as the host's have).
# Argument: the jogsim program.
set -eu
jogsim=$1
work=$(mktemp -d /tmp/jog_android.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "jogsim_check: $1" >&2
  exit 1
}

echo "== mode 1: the log through liblog"
timeout 60 "$jogsim" -q -n 10 -p vendor.debug.camera.jog.mode=1 >run1.out 2>run1.err ||
  fail "jogsim in mode 1 failed; standard error: $(cat run1.err)"
grep -E '^Jog I [0-9]{2}-[0-9]{2} [0-9:]{8} +[0-9]+ +[0-9]+ Jog initialized: mode=0x1' run1.err ||
  fail "no liblog line 'Jog initialized' on standard error: $(head -5 run1.err)"

echo "== --hang sfa: back traces from libbacktrace, the suspect named"
status=0
timeout 120 "$jogsim" -q -n 60 --hang sfa >run2.out 2>run2.err || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "the watchdog did not end the pipeline ($status)"
grep -q 'CRDISPATCH_KEY:Camera request TIMEOUT, key module: SfRootNode' run2.err ||
  fail "the report does not name SfRootNode: $(tail -5 run2.err)"
grep -hE ' #[0-9]{2} pc [0-9a-f]{16}  .*onStreamFeatureA' cam_jog/cam_jog_*.txt | head -n 1 | grep . ||
  fail "no libbacktrace frame of the stalled node in the log file"
echo "jogsim_check: passed"
