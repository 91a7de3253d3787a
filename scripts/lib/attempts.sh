# A road through real toolkits on a shared machine still loses a race now and then (an
# accessibility call that times out under load); a fault of ours fails every attempt, so a road
# step fails only when three attempts in a row do. Every failed attempt's reason stays in the log.
# Usage: three_attempts <name> <command...>
three_attempts() {
  local name=$1 attempt
  shift
  for attempt in 1 2 3; do
    "$@" && return 0
    echo "== $name: attempt $attempt failed"
  done
  return 1
}
