import * as Dialog from '@radix-ui/react-dialog';
import { CircleAlert, Eye, EyeOff, Plus, X } from 'lucide-react';
import { useState } from 'react';
import type { SavedServer } from './serverConfigEdits';
import {
  addEmptyVariable,
  isNewInstall,
  isSecretVariable,
  removeVariable,
  renameVariable,
  setVariableValue,
  variableRows,
  variablesFromRows,
  type VariableRow,
  type WorkingCopy,
} from './serverWorkingCopy';
import { findCatalogEntry } from './catalog/catalogLookup';
import dialog from './dialog.module.css';
import { useFocusReturn } from './useFocusReturn';
import styles from './ServerSettingsDialog.module.css';

export interface ServerSettingsDialogProps {
  instance: WorkingCopy;
  isOpen: boolean;
  onClose: () => void;
  onSave: (saved: SavedServer) => void;
}

const UNDERSCORE_ERROR = 'Underscore (_) characters are not allowed in Server ID';

/** Edits one server's id, command, arguments and variables before installing or saving it. */
export default function ServerSettingsDialog({
  instance,
  isOpen,
  onClose,
  onSave,
}: ServerSettingsDialogProps) {
  const newInstall = isNewInstall(instance);
  // The working copy is taken once, when the dialog opens; closing it drops the copy.
  const [openedWith] = useState(instance.serverId);
  const [serverId, setServerId] = useState(instance.serverId);
  const [command, setCommand] = useState(instance.command ?? '');
  const [args, setArgs] = useState<string[]>(() => [...(instance.args ?? [])]);
  const [rows, setRows] = useState<VariableRow[]>(() => variableRows(instance.env));
  const returnFocus = useFocusReturn();
  const idHasUnderscore = serverId.includes('_');
  const instructions = newInstall
    ? findCatalogEntry(instance.registryId)?.setup?.instructions
    : undefined;
  const title = `${newInstall ? 'Install' : 'Settings'} - ${openedWith}`;

  const confirm = () => {
    if (idHasUnderscore) return;
    onSave({
      ...instance,
      id: instance.id,
      serverId,
      command,
      args,
      env: variablesFromRows(rows),
    });
    onClose();
  };

  return (
    <Dialog.Root open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialog.overlay} />
        <Dialog.Content className={styles.box} onCloseAutoFocus={returnFocus}>
          <div className={dialog.header}>
            <Dialog.Title className={dialog.title}>{title}</Dialog.Title>
            <Dialog.Close className={styles.close}>Close</Dialog.Close>
          </div>
          <Dialog.Description className={dialog.hidden}>
            Configure MCP server settings
          </Dialog.Description>
          <div className={styles.body}>
            <div className={styles.field}>
              <label className={styles.label} htmlFor="server-settings-id">
                Server ID
              </label>
              <input
                id="server-settings-id"
                type="text"
                className={idHasUnderscore ? styles.inputError : styles.input}
                placeholder="Server identifier"
                value={serverId}
                aria-invalid={idHasUnderscore}
                aria-describedby="server-settings-id-note"
                onChange={(event) => setServerId(event.target.value)}
              />
              {idHasUnderscore ? (
                <p className={styles.error} id="server-settings-id-note" role="alert">
                  <CircleAlert size={14} />
                  {UNDERSCORE_ERROR}
                </p>
              ) : (
                newInstall && (
                  <p className={styles.hint} id="server-settings-id-note">
                    Customize the server ID to install multiple instances
                  </p>
                )
              )}
            </div>

            <div className={styles.field}>
              <label className={styles.label} htmlFor="server-settings-command">
                Command
              </label>
              <input
                id="server-settings-command"
                type="text"
                className={styles.input}
                placeholder="e.g., node, python, npx"
                value={command}
                onChange={(event) => setCommand(event.target.value)}
              />
            </div>

            <fieldset className={styles.field}>
              <legend className={styles.label}>Arguments</legend>
              {args.map((arg, index) => (
                <div className={styles.row} key={index}>
                  <input
                    type="text"
                    className={styles.input}
                    placeholder={`Argument ${index + 1}`}
                    aria-label={`Argument ${index + 1}`}
                    value={arg}
                    onChange={(event) =>
                      setArgs(args.map((old, i) => (i === index ? event.target.value : old)))
                    }
                  />
                  <button
                    type="button"
                    className={styles.remove}
                    aria-label={`Remove argument ${index + 1}`}
                    onClick={() => setArgs(args.filter((_, i) => i !== index))}
                  >
                    <X size={16} />
                  </button>
                </div>
              ))}
              <button type="button" className={styles.add} onClick={() => setArgs([...args, ''])}>
                <Plus size={16} />
                Add Argument
              </button>
            </fieldset>

            <fieldset className={styles.field}>
              <legend className={styles.label}>Environment Variables</legend>
              {rows.map((row) => (
                <VariableEditor
                  key={row.rowId}
                  row={row}
                  onRename={(name) =>
                    setRows((current) => renameVariable(current, row.rowId, name))
                  }
                  onValue={(value) =>
                    setRows((current) => setVariableValue(current, row.rowId, value))
                  }
                  onRemove={() => setRows((current) => removeVariable(current, row.rowId))}
                />
              ))}
              <button
                type="button"
                className={styles.add}
                onClick={() => setRows((current) => addEmptyVariable(current))}
              >
                <Plus size={16} />
                Add Environment Variable
              </button>
            </fieldset>

            {instructions && (
              <div className={styles.field}>
                <span className={styles.label}>Setup instructions</span>
                <pre className={styles.instructions}>{instructions}</pre>
              </div>
            )}
          </div>
          <div className={styles.footer}>
            <button type="button" className={styles.cancel} onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              className={styles.primary}
              aria-disabled={idHasUnderscore}
              onClick={confirm}
            >
              {newInstall ? 'Install Server' : 'Save Changes'}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

interface VariableEditorProps {
  row: VariableRow;
  onRename: (name: string) => void;
  onValue: (value: string) => void;
  onRemove: () => void;
}

/**
 * One variable. A new name takes effect when the name field is left (or Enter is pressed), so
 * the names passed through while typing never move the row or overwrite another variable.
 */
function VariableEditor({ row, onRename, onValue, onRemove }: VariableEditorProps) {
  const [draftName, setDraftName] = useState(row.name);
  const [shown, setShown] = useState(false);
  const secret = isSecretVariable(draftName);
  const label = row.name || 'new variable';
  return (
    <div className={styles.row}>
      <input
        type="text"
        className={styles.input}
        placeholder="Variable name"
        aria-label={`Name of ${label}`}
        value={draftName}
        onChange={(event) => setDraftName(event.target.value)}
        onBlur={() => onRename(draftName)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') onRename(draftName);
        }}
      />
      <div className={styles.valueBox}>
        <input
          type={secret && !shown ? 'password' : 'text'}
          className={styles.input}
          placeholder="Variable value"
          aria-label={`Value of ${label}`}
          autoComplete="off"
          spellCheck="false"
          value={row.value}
          onChange={(event) => onValue(event.target.value)}
        />
        {secret && (
          <button
            type="button"
            className={styles.reveal}
            aria-label={shown ? `Hide value of ${label}` : `Show value of ${label}`}
            onClick={() => setShown(!shown)}
          >
            {shown ? <EyeOff size={16} /> : <Eye size={16} />}
          </button>
        )}
      </div>
      <button
        type="button"
        className={styles.remove}
        aria-label={`Remove ${label}`}
        onClick={onRemove}
      >
        <X size={16} />
      </button>
    </div>
  );
}
