# SPDX-License-Identifier: MIT
# bash completion for rzd: commands, their subcommands and options.
_rzd()
{
    local cur=${COMP_WORDS[COMP_CWORD]} words
    case "${COMP_WORDS[1]}" in
    gvar)
        if ((COMP_CWORD == 2)); then
            words="init set get del ls stat rm modules dump restore watch --help"
        else
            case "${COMP_WORDS[2]}" in
            init) words="--no-sem --mode --help" ;;
            set) words="--hex --file --help" ;;
            get) words="--hex --raw --help" ;;
            watch) words="-i -n --help" ;;
            restore) COMPREPLY=($(compgen -f -- "$cur")); return ;;
            *) words="--help" ;;
            esac
        fi ;;
    b64) ((COMP_CWORD == 2)) && words="encode decode --help" ;;
    time) ((COMP_CWORD == 2)) && words="check diff --help" ;;
    run) words="-t -k --help" ;;
    hex) words="-d --help" ;;
    mem) words="--kb --mb --help" ;;
    cpu) words="--help" ;;
    *) ((COMP_CWORD == 1)) && words="gvar run b64 hex time mem cpu --help --version" ;;
    esac
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
complete -F _rzd rzd
