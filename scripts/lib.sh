# shellcheck shell=bash
# Pieces the scripts share. Source it: . "$root/scripts/lib.sh"
# Messages go to standard error, so that a script whose output is read (build-qt-windows prints
# its folder) keeps its standard output clean.

lib_name=$(basename "$0")
sudo=""  # "sudo" unless root; the scripts use it too
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# The package lists, updated; another apt-get holding them makes update fail at once, so this
# tries again for a while.
apt_update() {
  local n
  for n in $(seq 60); do
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq >&2 && return 0
    echo "$lib_name: apt-get update failed; trying again ($n)" >&2
    sleep 10
  done
  return 1
}

# package...: installs those not installed yet, without recommendations; nothing when all are.
apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "$lib_name: installing ${missing[*]}" >&2
  apt_update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}" >&2
}

# preset target...: configures the preset's build folder and builds those targets in it. Two
# scripts running side by side (scripts/test runs the Windows stage beside the others) take
# turns: two builds at once in one folder would spoil it.
build_targets() {
  local preset=$1
  shift
  mkdir -p build
  (
    flock 9
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" --target "$@"
  ) 9>"build/.$preset.lock"
}

# n log pid seconds: waits until the simulator started as pid has written its line
# "QT418_COM<n>=<path>" into log, and prints that line. False when the simulator ends first or
# the seconds pass; pid may be empty when there is none to watch.
sim_mapping() {
  local n=$1 log=$2 pid=$3 until=$((SECONDS + $4)) line
  while :; do
    line=$(grep -m1 "^QT418_COM$n=" "$log" 2>/dev/null || true)
    if [ -n "$line" ]; then
      printf '%s\n' "$line"
      return 0
    fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.05
  done
}

# pid: the processor seconds (user and system) that the finished children of the shell pid ($$,
# or $BASHPID in a subshell) and theirs have used so far; the difference over a stage is what
# it cost. A child started with & counts once the shell has reaped it.
child_cpu_seconds() {
  local stat f
  stat=$(</proc/"$1"/stat)
  # After the command name (which may hold blanks) come the state, ..., cutime and cstime as
  # the 14th and 15th fields.
  read -r -a f <<<"${stat##*) }"
  echo $(((f[13] + f[14]) / $(getconf CLK_TCK)))
}
