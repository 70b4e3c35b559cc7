# Reads settings back through a real DC++ client: Debian's eiskaltdcpp-daemon loads
# DCPlusPlus.xml from its configuration folder and answers JSON-RPC on 127.0.0.1.
# It discards a settings file it cannot parse (every value then reads as its default) and
# honours the file's declared encoding. It crashes on shutdown, so it is ended by its PID
# and its exit status is not looked at.

# The clients' ports: another run's client may hold one, and two runs that look at the same
# moment may both find one free, so each run starts its search at a place of its own.
client_first_port=47121
client_ports=200

# client_free_port: prints a port in the clients' range that nobody listens on; returns 1 with
# a reason on standard error when all are taken.
client_free_port() {
  local start=$(((RANDOM + $$) % client_ports)) i port
  for ((i = 0; i < client_ports; i++)); do
    port=$((client_first_port + (start + i) % client_ports))
    ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return 0; }
  done
  echo "client: ports $client_first_port to $((client_first_port + client_ports - 1)) on 127.0.0.1 are all taken" >&2
  return 1
}

# client_listens_for PORT PID: whether the process listening on PORT is PID or one of its
# descendants, so that an answer never comes from another run's client.
client_listens_for() {
  local listener
  listener=$(ss -Htlnp "sport = :$1" | sed -nE 's/.*pid=([0-9]+).*/\1/p' | head -n1)
  while [[ -n $listener && $listener != 0 && $listener != 1 ]]; do
    [[ $listener == "$2" ]] && return 0
    listener=$(awk '{ print $4 }' "/proc/$listener/stat" 2>/dev/null)
  done
  return 1
}

# client_ask PORT PID LOG KEY...: asks the client (process PID, answering JSON-RPC on PORT) for
# each KEY and prints one line per key, the value it loaded (JSON's \\ and \" undone; the
# values checked here hold no other escapes). Returns 1 with a reason and the client's LOG on
# standard error when it does not answer within 30 s.
client_ask() {
  local port=$1 pid=$2 log=$3 key answer
  shift 3
  for key in "$@"; do
    answer=
    for _ in $(seq 300); do
      answer=$(curl -s -m 2 "http://127.0.0.1:$port/" \
        -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"settings.getset\",\"params\":{\"key\":\"$key\"}}") &&
        break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -n $answer ]] && ! client_listens_for "$port" "$pid"; then
      echo "client: port $port answers for another process than $pid" >&2
      return 1
    fi
    if [[ $answer != *'"result":{"value":"'* ]]; then
      echo "client: no answer for $key (${answer:-nothing}); its log:" >&2
      sed 's/^/  /' "$log" >&2
      return 1
    fi
    answer=${answer#*'"result":{"value":"'}
    answer=${answer%'"}}'*}
    answer=${answer//'\"'/'"'}
    echo "${answer//'\\'/'\'}"
  done
}

# client_read SETTINGS_XML KEY...: prints one line per key, the value the client loaded from
# SETTINGS_XML (as client_ask). Returns 1 with a reason on standard error when the client does
# not start or does not answer within 30 s.
client_read() {
  local xml=$1 folder pid status=0 client_port
  shift
  client_port=$(client_free_port) || return 1
  folder=$(mktemp -d)
  cp "$xml" "$folder/DCPlusPlus.xml"
  # The daemon's crash on shutdown is reported by the shell that reaps it: that shell's
  # error output goes nowhere, and no core file is written.
  {
    ulimit -c 0
    eiskaltdcpp-daemon -c "$folder/" -l "$folder/" -L 127.0.0.1 -P "$client_port" \
      >"$folder/daemon.log" 2>&1 &
    echo $! >"$folder/pid"
    wait
  } 2>/dev/null &
  for _ in $(seq 50); do
    [[ -s $folder/pid ]] && break
    sleep 0.1
  done
  pid=$(cat "$folder/pid")
  client_ask "$client_port" "$pid" "$folder/daemon.log" "$@" || status=1
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  rm -rf "$folder"
  return $status
}

# client_check SETTINGS_XML NICK: the client loads NICK from the file, and the example
# templates' NoIpOverride 1 (its own default is 0): it announces the typed address; `fail`
# (tests/e2e/lib.sh) reports what differs.
client_check() {
  local values nick override
  if ! values=$(client_read "$1" Nick NoIpOverride); then
    fail "the client did not read $1"
    return
  fi
  nick=${values%%$'\n'*}
  override=${values#*$'\n'}
  [[ $nick == "$2" ]] || fail "the client read the nick [$nick] from $1, expected [$2]"
  [[ $override == 1 ]] || fail "the client read NoIpOverride as [$override] from $1, expected [1]"
}
