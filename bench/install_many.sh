#!/bin/bash
# 10,000 small files: one install process per file (as make install runs it) against one cp
# process per file, then install -C over the unchanged tree, which must rewrite nothing.
# Usage: bench/install_many.sh [BUILD_DIR] [SCRATCH_DIR] [COUNT]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
INSTALL=$build/install
scratch=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/bench-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
count=${3:-10000}
cd "$scratch"

mkdir source by-cp by-install
for ((dir = 0; dir < count / 100; dir++)); do
    mkdir "source/d$dir" "by-cp/d$dir" "by-install/d$dir"
done
names=()
for ((i = 0; i < count; i++)); do
    name=d$((i / 100))/f$i
    head -c $((500 + (i * 37) % 8000)) /dev/urandom > "source/$name"
    names+=("$name")
done

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
each_cp() { for name in "${names[@]}"; do /usr/bin/cp "source/$name" "by-cp/$name"; done; }
each_install() { for name in "${names[@]}"; do "$INSTALL" -m 0644 "source/$name" "by-install/$name"; done; }
each_install_c() { for name in "${names[@]}"; do "$INSTALL" -C -m 0644 "source/$name" "by-install/$name"; done; }
snapshot() { find by-install -type f -printf '%p %i %T@ %C@\n' | sort; }

sync
cp_time=$(seconds each_cp)
install_time=$(seconds each_install)
before=$(snapshot)
sleep 0.05
again_time=$(seconds each_install_c)
after=$(snapshot)
diff -r source by-install > /dev/null

printf '%d small files, one process per file, on %s\n' "$count" "$(df -T . | awk 'NR == 2 { print $2 }')"
printf '  cp                     %6.2f s  %6.0f files/s\n' "$cp_time" "$(echo "$count / $cp_time" | bc -l)"
printf '  install -m 0644        %6.2f s  %6.0f files/s  time ratio to cp %.2f (target <= 1.00)\n' \
    "$install_time" "$(echo "$count / $install_time" | bc -l)" "$(echo "$install_time / $cp_time" | bc -l)"
printf '  install -C, unchanged  %6.2f s  %6.0f files/s  time ratio to the first install %.2f\n' \
    "$again_time" "$(echo "$count / $again_time" | bc -l)" "$(echo "$again_time / $install_time" | bc -l)"
if [ "$before" = "$after" ]; then
    echo "  install -C rewrote nothing: every inode, modification and change time is as before"
else
    echo "  install -C CHANGED files:"
    diff <(echo "$before") <(echo "$after") | head
    exit 1
fi
