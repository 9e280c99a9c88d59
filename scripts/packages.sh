# Sourced by scripts/test and scripts/bench: install_packages NAME... installs the
# Debian packages of the list that are missing, when run as root; otherwise it names
# them and ends the script.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
  else
    echo "Missing packages (run as root or install them): ${missing[*]}" >&2
    exit 1
  fi
}
