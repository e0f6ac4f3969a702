# Sourced by the demo and the end-to-end test: a work folder whose processes
# are stopped and whose files are removed when the script ends, and Debian's
# nginx serving a folder on 127.0.0.1 with its configuration, logs and
# temporary files in a folder of its own.
#
#   make_work_dir NAME                sets work (a new folder) and pids; cleans up on exit
#   fail MESSAGE                      says why a test failed, with the error
#                                     log of nginx in $work/nginx when there
#                                     is one, and exits 1
#   port_busy PORT                    true when something listens on PORT
#   free_port [FIRST]                 prints the first port from FIRST (a
#                                     random one above 20000) that nobody uses
#   start_xvfb                        a virtual display for this script's
#                                     programs; exports DISPLAY
#   start_local_nginx DIR ROOT PORT [CERT KEY]
#                                     serves ROOT (over TLS only with a
#                                     certificate and its key); sets
#                                     nginx_pid; logs in DIR. Directives in
#                                     nginx_http_extra and nginx_server_extra,
#                                     when set, go into the http and server
#                                     blocks; nginx_listen_extra is added to
#                                     a TLS listen directive (http2);
#                                     nginx_log_format names the access
#                                     log's format (combined).
#   start_nginx_on_free_port DIR ROOT [CERT KEY]
#                                     the same on $port, or on another free
#                                     port when a program took that one
#                                     first; sets port

make_work_dir() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap cleanup_work_dir EXIT
}

cleanup_work_dir() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/nginx/error.log" ] && cat "$work/nginx/error.log" >&2
  exit 1
}

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local port=${1:-$((20000 + RANDOM % 20000))}
  while port_busy "$port"; do port=$((port + 1)); done
  echo "$port"
}

start_xvfb() {
  : > "$work/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5> "$work/display" 2>/dev/null &
  pids+=($!)
  local _
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
}

start_local_nginx() {
  local dir=$1 root=$2 port=$3 cert=${4:-} key=${5:-}
  local listen="listen 127.0.0.1:$port;"
  if [ -n "$cert" ]; then
    listen="listen 127.0.0.1:$port ssl ${nginx_listen_extra:-}; ssl_certificate $cert; ssl_certificate_key $key;"
  fi
  mkdir -p "$dir"
  : > "$dir/error.log"
  cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  ${nginx_http_extra:-}
  access_log $dir/access.log ${nginx_log_format:-combined};
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server { $listen root $root; ${nginx_server_extra:-} }
}
CONF
  /usr/sbin/nginx -p "$dir/" -e "$dir/error.log" -c "$dir/nginx.conf" &
  nginx_pid=$!
  local _
  # Started once the port answers while nginx runs and has not failed to
  # bind it (another program may have taken the port meanwhile).
  for _ in $(seq 50); do
    grep -q "emerg" "$dir/error.log" 2>/dev/null && break
    port_busy "$port" && kill -0 "$nginx_pid" 2>/dev/null && ! grep -q "emerg" "$dir/error.log" 2>/dev/null && return 0
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  echo "nginx did not start on 127.0.0.1:$port:" >&2
  cat "$dir/error.log" >&2 2>/dev/null || true
  return 1
}

start_nginx_on_free_port() {
  local _
  for _ in 1 2 3 4 5; do
    start_local_nginx "$1" "$2" "$port" "${@:3}" && return 0
    port=$(free_port)
  done
  return 1
}
