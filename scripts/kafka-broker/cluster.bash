# A Kafka cluster of N nodes on 127.0.0.1 (KRaft), for `scripts/kafka cluster ...`; sourced by
# scripts/kafka, whose helpers (say, die, usage, is_port, require_commands, ensure_jars,
# check_jar_folder, claim_folder, holds_only, run_java, is_alive, port_in_use, lib_dir) it uses.
#
# Node i (1..N) listens for clients on BASE + 2(i-1) and, for nodes 1 to 3, which form the
# controller quorum (each is broker and controller), for controllers on BASE + 2(i-1) + 1. Nodes
# from 4 on are brokers only. Every topic is replicated 3 times, with min.insync.replicas=2: any one
# node may be lost without losing a write that was acknowledged with acks=all.
#
# Environment (all optional):
#   VIRELLE_KAFKA_CLUSTER_PORT   base port (default 9192)
#   VIRELLE_KAFKA_CLUSTER_DIR    state folder: one node-<i> folder per node (default build/kafka-cluster);
#                                marked and refused like the single broker's (see scripts/kafka)
#   VIRELLE_KAFKA_CLUSTER_HEAP   JVM heap options of each node (default "-Xms128m -Xmx384m")
#   VIRELLE_KAFKA_START_TIMEOUT  seconds to wait for the nodes to answer (default 180 for a cluster)

CLUSTER_DIR=${VIRELLE_KAFKA_CLUSTER_DIR:-$ROOT/build/kafka-cluster}
CLUSTER_HEAP=${VIRELLE_KAFKA_CLUSTER_HEAP:--Xms128m -Xmx384m}
CLUSTER_START_TIMEOUT=${VIRELLE_KAFKA_START_TIMEOUT:-180}
# What `cluster start` recorded: the node count and the base port, so that the other commands
# find the nodes whatever the environment says now.
CLUSTER_LAYOUT=$CLUSTER_DIR/cluster.layout
CLUSTER_VOTERS=3
CLUSTER_MAX_NODES=9
# Internal topics (consumer offsets, transaction state) get fewer partitions than Kafka's 50: the
# cluster runs on one machine, and each partition costs every node files and threads.
CLUSTER_INTERNAL_PARTITIONS=10

cluster_node_dir() { echo "$CLUSTER_DIR/node-$1"; }

# True when folder $1 holds only what a cluster of an earlier version of the script left there.
cluster_folder() {
  holds_only "$1" cluster.layout 'node-[1-9]' && [[ -f $1/cluster.layout ]]
}
cluster_client_port() { echo $((CLUSTER_BASE + 2 * ($1 - 1))); }
cluster_controller_port() { echo $((CLUSTER_BASE + 2 * ($1 - 1) + 1)); }
cluster_address() { echo "127.0.0.1:$(cluster_client_port "$1")"; }

# Reads the layout of the last `cluster start` into CLUSTER_NODES and CLUSTER_BASE; false when
# there is none.
cluster_read_layout() {
  [[ -f $CLUSTER_LAYOUT ]] || return 1
  local nodes base
  read -r nodes base <"$CLUSTER_LAYOUT" || return 1
  [[ $nodes =~ ^[0-9]+$ && $base =~ ^[0-9]+$ ]] || return 1
  CLUSTER_NODES=$nodes CLUSTER_BASE=$base
}

cluster_bootstrap() {
  local i list=()
  for ((i = 1; i <= CLUSTER_NODES; i++)); do list+=("$(cluster_address "$i")"); done
  (
    IFS=,
    echo "${list[*]}"
  )
}

# Prints node $1's pid when its pid file names a live broker started with its configuration.
cluster_node_pid() {
  local dir pid cmdline
  dir=$(cluster_node_dir "$1")
  [[ -f $dir/broker.pid ]] || return 1
  pid=$(<"$dir/broker.pid")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  is_alive "$pid" || return 1
  # Guard against a recycled pid: the process must be this node with this configuration.
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  [[ $cmdline == *kafka.Kafka*"$dir/server.properties"* ]] || return 1
  echo "$pid"
}

cluster_write_config() {
  local node=$1 dir voters="" i roles listeners
  dir=$(cluster_node_dir "$node")
  for ((i = 1; i <= CLUSTER_VOTERS; i++)); do
    voters+="${voters:+,}$i@127.0.0.1:$(cluster_controller_port "$i")"
  done
  listeners="PLAINTEXT://$(cluster_address "$node")"
  if ((node <= CLUSTER_VOTERS)); then
    roles=broker,controller
    listeners+=",CONTROLLER://127.0.0.1:$(cluster_controller_port "$node")"
  else
    roles=broker
  fi
  cat >"$dir/server.properties" <<EOF
# Node $node of a $CLUSTER_NODES-node KRaft cluster written by scripts/kafka cluster start.
process.roles=$roles
node.id=$node
controller.quorum.voters=$voters
listeners=$listeners
advertised.listeners=PLAINTEXT://$(cluster_address "$node")
controller.listener.names=CONTROLLER
inter.broker.listener.name=PLAINTEXT
listener.security.protocol.map=CONTROLLER:PLAINTEXT,PLAINTEXT:PLAINTEXT
log.dirs=$dir/data

# Every topic has 3 replicas; a write acknowledged with acks=all is on at least 2 of them, so the
# loss of any one node loses nothing, and writes go on while 2 replicas are in sync.
auto.create.topics.enable=true
num.partitions=1
default.replication.factor=3
min.insync.replicas=2
unclean.leader.election.enable=false

offsets.topic.replication.factor=3
offsets.topic.num.partitions=$CLUSTER_INTERNAL_PARTITIONS
transaction.state.log.replication.factor=3
transaction.state.log.min.isr=2
transaction.state.log.num.partitions=$CLUSTER_INTERNAL_PARTITIONS
share.coordinator.state.topic.replication.factor=3
share.coordinator.state.topic.min.isr=2

# A consumer group's first join need not wait for more members.
group.initial.rebalance.delay.ms=0
EOF
}

# Starts node $1 from its configuration and storage, in the background; its pid goes to its pid file.
cluster_launch_node() {
  local dir
  dir=$(cluster_node_dir "$1")
  # setsid: the node outlives this script and ignores the terminal's Ctrl-C.
  # shellcheck disable=SC2086  # CLUSTER_HEAP holds several options
  setsid java -cp "$(lib_dir)/*" -Dlog4j2.configurationFile="$LOG4J_CONFIG" -Djava.awt.headless=true \
    $CLUSTER_HEAP kafka.Kafka "$dir/server.properties" >>"$dir/broker.log" 2>&1 </dev/null &
  echo $! >"$dir/broker.pid"
}

# True once node $1 answers a metadata request and names itself in it.
cluster_node_answers() {
  kcat -b "$(cluster_address "$1")" -L -m 2 2>/dev/null | grep -q "broker $1 at"
}

# True once the cluster reports all its nodes as brokers.
cluster_complete() {
  local listing
  listing=$(kcat -b "$(cluster_bootstrap)" -L -m 2 2>/dev/null) || return 1
  grep -q "^ *$CLUSTER_NODES brokers:" <<<"$listing"
}

# Waits until every node in "$@" answers and the cluster reports all its nodes; on failure shows
# the end of the logs of the nodes that ended or did not answer, and returns 1.
cluster_wait_for() {
  local deadline=$((SECONDS + CLUSTER_START_TIMEOUT)) node waiting
  for (( ; ; )); do
    waiting=()
    for node in "$@"; do
      # The pid just launched: until it has started Java, its command line is not yet the node's.
      if ! is_alive "$(<"$(cluster_node_dir "$node")/broker.pid")"; then
        say "node $node exited during start-up; end of $(cluster_node_dir "$node")/broker.log:"
        tail -n 30 "$(cluster_node_dir "$node")/broker.log" >&2
        return 1
      fi
      cluster_node_answers "$node" || waiting+=("$node")
    done
    ((${#waiting[@]} == 0)) && cluster_complete && return 0
    if ((SECONDS >= deadline)); then
      say "the cluster was not complete within ${CLUSTER_START_TIMEOUT}s (not answering: node(s) ${waiting[*]:-none})"
      for node in "${waiting[@]}"; do
        say "end of $(cluster_node_dir "$node")/broker.log:"
        tail -n 20 "$(cluster_node_dir "$node")/broker.log" >&2
      done
      return 1
    fi
    sleep 1
  done
}

cluster_start() {
  (($# <= 1)) || usage
  local nodes=${1:-3}
  [[ $nodes =~ ^[0-9]+$ ]] && ((nodes >= CLUSTER_VOTERS && nodes <= CLUSTER_MAX_NODES)) ||
    die "invalid node count \"$nodes\": a cluster has $CLUSTER_VOTERS to $CLUSTER_MAX_NODES nodes (3 replicas per partition)"
  if cluster_read_layout; then
    local i
    for ((i = 1; i <= CLUSTER_NODES; i++)); do
      if cluster_node_pid "$i" >/dev/null; then
        say "a cluster of $CLUSTER_NODES nodes already runs from $CLUSTER_DIR (scripts/kafka cluster status)"
        cluster_bootstrap
        return 0
      fi
    done
  fi
  CLUSTER_NODES=$nodes
  CLUSTER_BASE=${VIRELLE_KAFKA_CLUSTER_PORT:-9192}
  is_port "$CLUSTER_BASE" && is_port $((CLUSTER_BASE + 2 * nodes - 1)) ||
    die "VIRELLE_KAFKA_CLUSTER_PORT must be a port number with room for $((2 * nodes)) ports above it, got \"$CLUSTER_BASE\""
  # Before anything is installed or started: whether the folders are ours to write into.
  check_jar_folder
  claim_folder "$CLUSTER_DIR" VIRELLE_KAFKA_CLUSTER_DIR cluster_folder
  require_commands java kcat
  local i port
  for ((i = 1; i <= nodes; i++)); do
    for port in "$(cluster_client_port "$i")" "$(cluster_controller_port "$i")"; do
      port_in_use "$port" &&
        die "port $port on 127.0.0.1 is already in use (set VIRELLE_KAFKA_CLUSTER_PORT; the cluster takes $((2 * nodes)) ports from it)"
    done
  done
  ensure_jars

  # Fresh storage every time, formatted with one cluster id for all nodes. Only the folders this
  # script writes are removed, in a state folder it marked as its own, never that folder itself.
  echo "$nodes $CLUSTER_BASE" >"$CLUSTER_LAYOUT"
  local cluster_id dir
  cluster_id=$(run_java -Dvirelle.kafka.log.level=WARN kafka.tools.StorageTool random-uuid)
  for ((i = 1; i <= CLUSTER_MAX_NODES; i++)); do rm -rf "$(cluster_node_dir "$i")"; done
  local formats=()
  for ((i = 1; i <= nodes; i++)); do
    dir=$(cluster_node_dir "$i")
    mkdir -p "$dir"
    cluster_write_config "$i"
    run_java -Dvirelle.kafka.log.level=WARN kafka.tools.StorageTool \
      format -t "$cluster_id" -c "$dir/server.properties" >>"$dir/broker.log" 2>&1 &
    formats+=($!)
  done
  for ((i = 1; i <= nodes; i++)); do
    wait "${formats[i - 1]}" || {
      dir=$(cluster_node_dir "$i")
      tail -n 40 "$dir/broker.log" >&2
      die "formatting the storage of node $i ($dir/data) failed"
    }
  done

  say "starting $nodes nodes on 127.0.0.1 from port $CLUSTER_BASE (logs: $CLUSTER_DIR/node-*/broker.log)"
  local started=$SECONDS all=()
  for ((i = 1; i <= nodes; i++)); do
    cluster_launch_node "$i"
    all+=("$i")
  done
  if ! cluster_wait_for "${all[@]}"; then
    cluster_stop
    exit 1
  fi
  say "running: $nodes nodes, up in $((SECONDS - started))s"
  cluster_bootstrap
}

# Ends node $1: SIGTERM (a controlled shutdown) or the signal given as $2, then SIGKILL after
# $3 seconds. Prints nothing; true once it has ended.
cluster_end_node() {
  local node=$1 signal=${2:-TERM} grace=${3:-60} pid
  pid=$(cluster_node_pid "$node") || return 0
  kill -"$signal" "$pid" 2>/dev/null || true
  local deadline=$((SECONDS + grace))
  while is_alive "$pid"; do
    if ((SECONDS >= deadline)); then
      say "node $node (pid $pid) did not stop within ${grace}s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      deadline=$((SECONDS + 10))
      grace=10
    fi
    sleep 0.2
  done
  rm -f "$(cluster_node_dir "$node")/broker.pid"
}

cluster_stop() {
  if ! cluster_read_layout; then
    say "no cluster in $CLUSTER_DIR"
    return 0
  fi
  # All at once: stopped one by one, the last nodes would wait for a controller quorum that the
  # first ones took away.
  local i pids=()
  for ((i = 1; i <= CLUSTER_NODES; i++)); do
    cluster_end_node "$i" TERM 60 &
    pids+=($!)
  done
  local failed=0
  for i in "${pids[@]}"; do wait "$i" || failed=1; done
  ((failed == 0)) || die "a node did not stop"
  say "stopped"
}

cluster_status() {
  cluster_read_layout || { echo "no cluster in $CLUSTER_DIR"; return 3; }
  local i pid role down=0
  for ((i = 1; i <= CLUSTER_NODES; i++)); do
    role=broker
    ((i <= CLUSTER_VOTERS)) && role="broker, controller"
    if pid=$(cluster_node_pid "$i"); then
      echo "node $i: running (pid $pid) on $(cluster_address "$i") ($role)"
    else
      echo "node $i: not running ($(cluster_address "$i"), $role)"
      down=$((down + 1))
    fi
  done
  ((down == 0)) || return 3
  cluster_bootstrap
}

# The node number $1, checked against the layout.
cluster_node_argument() {
  cluster_read_layout || die "no cluster in $CLUSTER_DIR (scripts/kafka cluster start)"
  [[ $1 =~ ^[0-9]+$ ]] && (($1 >= 1 && $1 <= CLUSTER_NODES)) ||
    die "invalid node \"$1\": the cluster has nodes 1 to $CLUSTER_NODES"
}

# SIGKILL, as a crash or a power cut would end it: no controlled shutdown, leadership is moved
# only once the controller notices that the node is gone.
cluster_kill() {
  (($# == 1)) || usage
  cluster_node_argument "$1"
  cluster_node_pid "$1" >/dev/null || die "node $1 is not running"
  cluster_end_node "$1" KILL 10
  say "node $1 killed"
}

# Starts a node that is not running on the storage it left (unlike `cluster start`, which formats
# fresh storage for the whole cluster) and waits until it answers.
cluster_restart_node() {
  (($# == 1)) || usage
  cluster_node_argument "$1"
  local pid
  if pid=$(cluster_node_pid "$1"); then
    say "node $1 is already running (pid $pid)"
    return 0
  fi
  [[ -f $(cluster_node_dir "$1")/server.properties ]] || die "node $1 has no configuration; start the cluster again"
  port_in_use "$(cluster_client_port "$1")" && die "port $(cluster_client_port "$1") on 127.0.0.1 is already in use"
  cluster_launch_node "$1"
  cluster_wait_for "$1" || exit 1
  say "node $1 running again (pid $(cluster_node_pid "$1"))"
}

# The bootstrap list of a cluster of this folder that has at least one node running; false otherwise.
cluster_running_bootstrap() {
  cluster_read_layout || return 1
  local i
  for ((i = 1; i <= CLUSTER_NODES; i++)); do
    cluster_node_pid "$i" >/dev/null && { cluster_bootstrap; return 0; }
  done
  return 1
}

cmd_cluster() {
  (($# >= 1)) || usage
  local command=$1
  shift
  case $command in
    start) cluster_start "$@" ;;
    stop) (($# == 0)) || usage; cluster_stop ;;
    status) (($# == 0)) || usage; cluster_status ;;
    kill) cluster_kill "$@" ;;
    restart-node) cluster_restart_node "$@" ;;
    *) usage ;;
  esac
}
