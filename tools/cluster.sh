# The local cluster: a PostgreSQL (tools/pg-temp.sh), N kivo-server processes on it and HAProxy in
# front on one port. Sourced by tools/run-cluster.sh and the cluster tests:
#   cluster_up DIR LB_PORT N [kivo-server flags...]   (LB_PORT 0 picks a free one; sets cluster_port)
#   cluster_down
# CLUSTER_PG_OPTIONS: extra postgres settings ("-c fsync=off" for tests). CLUSTER_DB: use this
# database (a SQLite path, say) instead of starting PostgreSQL. CLUSTER_MAXCONN: HAProxy's maxconn.
# HAProxy rather than nginx: Debian's nginx has no active health checks (only passive ones), and
# HAProxy checks GET /healthcheck itself, takes a server out on a 503 and back when it answers.
here_cluster="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cluster_server_pids=() cluster_server_ports=() cluster_metrics_ports=() cluster_lb_pid="" cluster_dir=""
cluster_bin="${cluster_bin:-build/bin/kivo-server}"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# HAProxy reaches the servers from an address of its own, and only that address is trusted to
# name the client in X-Forwarded-For: a client on this host connecting to a server directly comes
# from 127.0.0.1 and is counted as itself, whatever header it writes. Behind any load balancer,
# trusted_proxies must name it, or every player shares the balancer's limits.
cluster_proxy_source="${CLUSTER_PROXY_SOURCE:-127.0.0.2}"

# cluster_start_server I: server I (from 0) on a free port; its output in DIR/server-I.{out,log}.
cluster_start_server() {
  local i="$1"
  KIVO_TRUSTED_PROXIES="$cluster_proxy_source" "$cluster_bin" --port 0 --db "$cluster_db" --metrics-port 0 "${cluster_flags[@]}" \
    >"$cluster_dir/server-$i.out" 2>>"$cluster_dir/server-$i.log" &
  cluster_server_pids[$i]=$!
  local line=""
  for _ in $(seq 1 200); do
    line="$(grep -m1 '^listening on ' "$cluster_dir/server-$i.out" 2>/dev/null || true)"
    [ -n "$line" ] && break
    kill -0 "${cluster_server_pids[$i]}" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "cluster: kivo-server $i did not start" >&2; tail -20 "$cluster_dir/server-$i.log" >&2; return 1; }
  cluster_server_ports[$i]="${line##*:}"
  cluster_metrics_ports[$i]="$(sed -n 's/^metrics on .*:\([0-9]*\)$/\1/p' "$cluster_dir/server-$i.out")"
}

cluster_write_haproxy() {
  local cfg="$cluster_dir/haproxy.cfg"
  {
    echo "global"
    echo "  maxconn ${CLUSTER_MAXCONN:-4096}"
    echo "defaults"
    echo "  mode http"
    echo "  option http-keep-alive"
    echo "  option forwardfor"  # the servers' limits per client address see the client, not HAProxy
    echo "  timeout connect 2s"
    echo "  timeout client 75s"
    echo "  timeout server 30s"
    echo "  timeout http-keep-alive 60s"
    # A request that could not reach a server (connection refused: it died) goes to another one.
    # Nothing else is retried: a write the dead server may have committed is never sent twice.
    echo "  retries 2"
    echo "  retry-on conn-failure"
    echo "  option redispatch 1"
    echo "frontend kivo"
    echo "  bind 127.0.0.1:$cluster_port"
    echo "  default_backend kivo_servers"
    echo "backend kivo_servers"
    echo "  source $cluster_proxy_source"
    echo "  balance roundrobin"
    echo "  option httpchk GET /healthcheck"
    echo "  http-check expect status 200"
    echo "  default-server check inter 300ms fall 2 rise 2 on-marked-down shutdown-sessions"
    for i in "${!cluster_server_ports[@]}"; do echo "  server s$i 127.0.0.1:${cluster_server_ports[$i]}"; done
  } >"$cfg"
  echo "$cfg"
}

cluster_up() {
  cluster_dir="$1"
  cluster_port="$2"
  local n="$3"
  shift 3
  cluster_flags=("$@")
  mkdir -p "$cluster_dir"
  command -v haproxy >/dev/null || { echo "cluster: haproxy is not installed (make deps)" >&2; return 1; }
  if [ -n "${CLUSTER_DB:-}" ]; then
    cluster_db="$CLUSTER_DB"
  else
    cluster_db="$(bash "$here_cluster/pg-temp.sh" start "$cluster_dir/pg" "${CLUSTER_PG_OPTIONS:-}")" || return 1
  fi
  for ((i = 0; i < n; i++)); do cluster_start_server "$i" || return 1; done
  # A port picked free can be taken before HAProxy binds it (another run on this machine): then
  # HAProxy exits and another free port is tried.
  local pick=0 attempt cfg
  [ "$cluster_port" = "0" ] && pick=1
  for attempt in 1 2 3; do
    [ $pick = 1 ] && cluster_port="$(free_port)"
    cfg="$(cluster_write_haproxy)"
    haproxy -f "$cfg" >>"$cluster_dir/haproxy.log" 2>&1 &
    cluster_lb_pid=$!
    for _ in $(seq 1 200); do
      curl -fs "http://127.0.0.1:$cluster_port/healthcheck" >/dev/null 2>&1 && return 0
      kill -0 "$cluster_lb_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$cluster_lb_pid" 2>/dev/null && break  # running but not answering: no other port helps
    wait "$cluster_lb_pid" 2>/dev/null || true
    cluster_lb_pid=""
    [ $pick = 1 ] || break
  done
  echo "cluster: the load balancer does not answer on $cluster_port" >&2
  cat "$cluster_dir/haproxy.log" >&2
  return 1
}

cluster_down() {
  trap '' INT TERM  # a second Ctrl-C does not cut the clean-up short
  if [ -n "$cluster_lb_pid" ]; then kill -TERM "$cluster_lb_pid" 2>/dev/null || true; fi
  for p in "${cluster_server_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${cluster_server_pids[@]}" $cluster_lb_pid; do wait "$p" 2>/dev/null || true; done
  if [ -n "$cluster_dir" ] && [ -d "$cluster_dir/pg" ]; then bash "$here_cluster/pg-temp.sh" stop "$cluster_dir/pg"; fi
  cluster_server_pids=() cluster_lb_pid=""
}
