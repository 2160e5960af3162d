# fish completion for tovra-close
function __tovra_close_ports
    # The ports something listens on now, from the kernel's TCP tables (state 0A: listening), without a scan
    # of every process.
    for table in /proc/net/tcp /proc/net/tcp6
        test -r $table; or continue
        while read -l line
            set -l fields (string split -n ' ' -- $line)
            test "$fields[4]" = 0A; and math 0x(string split -f 2 ':' -- $fields[2])
        end <$table
    end | sort -un
end

complete -c tovra-close -f
complete -c tovra-close -a '(__tovra_close_ports)' -d 'Listening port'
complete -c tovra-close -l dry-run -d 'Show what would be closed and why; send nothing'
complete -c tovra-close -l timeout -x -d 'Seconds to wait for the ports to be free (default 5)'
complete -c tovra-close -l force -d 'Send SIGKILL to what still holds a port when the wait ends'
complete -c tovra-close -l group -d "Close the runner's whole group, not only the listening process"
complete -c tovra-close -l yes -d "Also close processes rated \"don't close\"; ask nothing"
complete -c tovra-close -l json -d 'Print the outcome as one JSON document'
complete -c tovra-close -l quiet -d 'Print nothing; the exit status tells'
complete -c tovra-close -l no-fail -d 'A port nothing listened on counts as free'
complete -c tovra-close -l version -d 'Print the version'
complete -c tovra-close -l help -s h -d 'Print the help'
