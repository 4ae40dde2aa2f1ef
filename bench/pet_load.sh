#!/usr/bin/env bash
# The living room's polling against a real kivo-server (SQLite) on 2 cores: N players, each with
# the client's three loops (rpcGetKivoState, rpcGetSoftValuta, rpcGetHardValuta), every loop on
# its own keep-alive connection sending its next request 0.1 s after the last reply. Steps N up
# and reports the largest N held with p99 < 50 ms and no errors.
# Usage: bench/pet_load.sh BUILD_DIR   (KIVO_PET_LOAD_STEPS="500 1000 1500", KIVO_PET_LOAD_SECONDS=5)
set -uo pipefail
source "$(dirname "$0")/lib.sh" "${1:-build}" pet_load
steps="${KIVO_PET_LOAD_STEPS:-250 500 750 1000 1125 1250 1500 1750 2000}"
duration="${KIVO_PET_LOAD_SECONDS:-5}"
limit_ms=50

best=0
for n in $steps; do
  # One generator per loop kind; the warm-up lets every generator finish signing its players in
  # before any of them measures.
  gens=()
  for id in rpcGetKivoState rpcGetSoftValuta rpcGetHardValuta; do
    "${load_pin[@]}" "$load" --port "$port" --mode poll --rpcs "$id" --players "$n" --interval 0.1 \
      --warmup 3 --duration "$duration" >"$tmp/$id.txt" 2>&1 &
    gens+=($!)
  done
  for g in "${gens[@]}"; do wait "$g"; done
  p99=0 rps=0 errors=0
  for id in rpcGetKivoState rpcGetSoftValuta rpcGetHardValuta; do
    line="$(grep '^mode=poll' "$tmp/$id.txt" | tail -1)"
    if [ -z "$line" ]; then
      errors=$((errors + 1))
      sed 's/^/  /' "$tmp/$id.txt" >&2
      continue
    fi
    p="$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
    r="$(sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$line")"
    e="$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$line")"
    p99="$(awk -v a="$p99" -v b="$p" 'BEGIN { print (b > a ? b : a) }')"
    rps=$((rps + r))
    errors=$((errors + e))
  done
  held="$(awk -v p="$p99" -v l="$limit_ms" -v e="$errors" 'BEGIN { print (p < l && e == 0) ? "yes" : "no" }')"
  echo "pet_load: players=$n loops=$((3 * n)) rps=$rps p99_ms=$p99 errors=$errors held=$held"
  if [ "$held" = yes ]; then best=$n; else break; fi
done
echo "summary: pet polling held players=$best (p99 < ${limit_ms} ms, no errors; server on 2 cores, SQLite, 3 loops per player)"
