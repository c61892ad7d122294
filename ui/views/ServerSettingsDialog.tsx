import * as Dialog from '@radix-ui/react-dialog';
import { CircleAlert, Eye, EyeOff, KeyRound, Lock, LockOpen, Plus, X } from 'lucide-react';
import { useState } from 'react';
import { createLogger } from '../services/logger';
import { fetchServerSecret } from '../services/serverSecrets';
import { KeyringNotice } from './KeyringNotice';
import type { SavedServer } from './serverConfigEdits';
import { isSecretName, isSecretReference } from './secretValues';
import {
  addEmptyVariable,
  isNewInstall,
  lockedNames,
  removeVariable,
  renameVariable,
  setVariableLocked,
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
const STORED_IN_KEYRING = 'stored in keyring';

const log = createLogger('serverSettings');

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
  const [rows, setRows] = useState<VariableRow[]>(() =>
    variableRows(instance.env, Array.isArray(instance.secretNames) ? instance.secretNames : []),
  );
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
      secretNames: lockedNames(rows),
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
            <KeyringNotice />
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
                  serverId={openedWith}
                  onLock={(locked) =>
                    setRows((current) => setVariableLocked(current, row.rowId, locked))
                  }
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
  /** The server as saved, whose stored secrets "Show" reads. */
  serverId: string;
  onRename: (name: string) => void;
  onValue: (value: string) => void;
  onLock: (locked: boolean) => void;
  onRemove: () => void;
}

/**
 * One variable. A new name takes effect when the name field is left (or Enter is pressed), so
 * the names passed through while typing never move the row or overwrite another variable. A
 * value kept in the keyring shows as "stored in keyring"; "Show" asks the agent for it, and
 * typing replaces it (the agent stores the new value when the server is saved).
 */
function VariableEditor({
  row,
  serverId,
  onRename,
  onValue,
  onLock,
  onRemove,
}: VariableEditorProps) {
  const [draftName, setDraftName] = useState(row.name);
  const [shown, setShown] = useState(false);
  // The stored value, once fetched to be shown; the row keeps the reference until it is edited.
  const [fetched, setFetched] = useState<string | null>(null);
  const [fetchFailed, setFetchFailed] = useState(false);
  const nameSaysSecret = isSecretName(draftName);
  const secret = nameSaysSecret || row.locked;
  const stored = isSecretReference(row.value);
  const label = row.name || 'new variable';
  const fieldValue = stored ? (fetched ?? '') : row.value;

  const toggleShown = () => {
    if (shown || !stored || fetched !== null) {
      setShown(!shown);
      return;
    }
    setFetchFailed(false);
    fetchServerSecret(serverId, row.name).then(
      (value) => {
        setFetched(value);
        setShown(true);
      },
      (failure: unknown) => {
        log.error(`Could not read the stored value of ${row.name}:`, failure);
        setFetchFailed(true);
      },
    );
  };

  return (
    <div className={styles.variable}>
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
          {stored && (
            <KeyRound
              size={14}
              className={styles.keyIcon}
              aria-label={`Value of ${label} is stored in keyring`}
              role="img"
            />
          )}
          <input
            type={secret && !shown ? 'password' : 'text'}
            className={stored ? styles.storedInput : styles.input}
            placeholder={stored ? STORED_IN_KEYRING : 'Variable value'}
            aria-label={`Value of ${label}`}
            autoComplete="off"
            spellCheck="false"
            value={fieldValue}
            onChange={(event) => onValue(event.target.value)}
          />
          {(secret || stored) && (
            <button
              type="button"
              className={styles.reveal}
              aria-label={shown ? `Hide value of ${label}` : `Show value of ${label}`}
              onClick={toggleShown}
            >
              {shown ? <EyeOff size={16} /> : <Eye size={16} />}
            </button>
          )}
        </div>
        <button
          type="button"
          className={styles.lock}
          aria-label={`Keep ${label} secret`}
          aria-pressed={secret}
          disabled={nameSaysSecret}
          title={nameSaysSecret ? 'Its name marks it secret' : 'Keep this value in the keyring'}
          onClick={() => onLock(!row.locked)}
        >
          {secret ? <Lock size={16} /> : <LockOpen size={16} />}
        </button>
        <button
          type="button"
          className={styles.remove}
          aria-label={`Remove ${label}`}
          onClick={onRemove}
        >
          <X size={16} />
        </button>
      </div>
      {fetchFailed && (
        <p className={styles.error} role="alert">
          <CircleAlert size={14} />
          Could not read the value from the keyring
        </p>
      )}
    </div>
  );
}
