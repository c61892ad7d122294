import * as Dialog from '@radix-ui/react-dialog';
import { FolderPlus, TriangleAlert, X } from 'lucide-react';
import { useState } from 'react';
import { createLogger } from '../services/logger';
import { ShellBridge } from '../services/shellBridge';
import { useEdgeConfigStore, type EdgeConfig } from '../stores/edgeConfigStore';
import dialog from './dialog.module.css';
import { useFocusReturn } from './useFocusReturn';
import styles from './BuiltinSettingsDialog.module.css';
import { Switch } from './Switch';

const log = createLogger('builtinSettings');

type BuiltinSettings = Pick<
  EdgeConfig,
  'isFileSystemEnabled' | 'isShellEnabled' | 'workspacepaths'
>;

async function saveBuiltinSettings(change: Partial<BuiltinSettings>): Promise<void> {
  try {
    await useEdgeConfigStore.getState().saveConfigToBackend(change);
  } catch (failure) {
    log.error('Failed to save the built-in server settings:', failure);
  }
}

/** The folders after adding one: absolute paths only, each once, trailing slashes dropped. */
export function withFolder(folders: readonly string[], path: string): string[] | string {
  const trimmed = path.trim();
  const folder = trimmed.length > 1 ? trimmed.replace(/\/+$/, '') : trimmed;
  if (!folder.startsWith('/')) return 'Give an absolute path, starting with /';
  return folders.includes(folder) ? [...folders] : [...folders, folder];
}

export interface BuiltinSettingsDialogProps {
  onClose: () => void;
}

/** What the agent's own file and shell tools may do, and in which folders. */
export default function BuiltinSettingsDialog({ onClose }: BuiltinSettingsDialogProps) {
  const config = useEdgeConfigStore((state) => state.config);
  const folders = config.workspacepaths ?? [];
  const returnFocus = useFocusReturn();
  // Inside the shell the system's folder chooser picks a folder; without one, the path is typed.
  const [canChoose, setCanChoose] = useState(() => ShellBridge.isShellPresent());
  const [typedPath, setTypedPath] = useState('');
  const [pathProblem, setPathProblem] = useState<string | null>(null);

  const addFolder = (path: string) => {
    const next = withFolder(folders, path);
    if (typeof next === 'string') {
      setPathProblem(next);
      return;
    }
    setPathProblem(null);
    setTypedPath('');
    void saveBuiltinSettings({ workspacepaths: next });
  };
  const chooseFolder = async () => {
    const choice = await ShellBridge.chooseFolder('Add a workspace folder');
    if (choice.kind === 'chosen') addFolder(choice.path);
    if (choice.kind === 'unavailable') setCanChoose(false);
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialog.overlay} />
        <Dialog.Content className={styles.box} onCloseAutoFocus={returnFocus}>
          <div className={dialog.header}>
            <Dialog.Title className={dialog.title}>Settings - OrbitDesk</Dialog.Title>
            <Dialog.Close className={styles.close}>Close</Dialog.Close>
          </div>
          <Dialog.Description className={dialog.hidden}>
            What the built-in file and shell tools may do
          </Dialog.Description>
          <div className={styles.body}>
            <SettingSwitch
              label="File tools"
              hint="AI clients may create and change files inside the workspace folders."
              on={config.isFileSystemEnabled === true}
              onChange={(on) => void saveBuiltinSettings({ isFileSystemEnabled: on })}
            />
            <SettingSwitch
              label="Shell commands"
              hint="AI clients may run shell commands in the workspace folders."
              on={config.isShellEnabled === true}
              onChange={(on) => void saveBuiltinSettings({ isShellEnabled: on })}
            />
            <p className={styles.warning}>
              <TriangleAlert size={16} />
              Shell commands can do anything your user account can, inside and outside these
              folders.
            </p>
            <section className={styles.folders} aria-label="Workspace folders">
              <h3 className={styles.heading}>Workspace folders</h3>
              {folders.length === 0 ? (
                <p className={styles.hint}>
                  No folder yet: the file and shell tools have nowhere to work.
                </p>
              ) : (
                <ul className={styles.folderList}>
                  {folders.map((folder) => (
                    <li key={folder} className={styles.folder}>
                      <code className={styles.path}>{folder}</code>
                      <button
                        type="button"
                        className={styles.remove}
                        aria-label={`Remove ${folder}`}
                        onClick={() =>
                          void saveBuiltinSettings({
                            workspacepaths: folders.filter((path) => path !== folder),
                          })
                        }
                      >
                        <X size={14} />
                      </button>
                    </li>
                  ))}
                </ul>
              )}
              {canChoose ? (
                <button type="button" className={styles.add} onClick={() => void chooseFolder()}>
                  <FolderPlus size={16} />
                  Add folder
                </button>
              ) : (
                <form
                  className={styles.addRow}
                  onSubmit={(event) => {
                    event.preventDefault();
                    addFolder(typedPath);
                  }}
                >
                  <input
                    type="text"
                    className={styles.input}
                    aria-label="Folder path"
                    placeholder="/home/me/projects"
                    value={typedPath}
                    aria-invalid={pathProblem !== null || undefined}
                    onChange={(event) => setTypedPath(event.target.value)}
                  />
                  <button type="submit" className={styles.add}>
                    <FolderPlus size={16} />
                    Add folder
                  </button>
                </form>
              )}
              {pathProblem && (
                <p className={styles.error} role="alert">
                  {pathProblem}
                </p>
              )}
            </section>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

interface SettingSwitchProps {
  label: string;
  hint: string;
  on: boolean;
  onChange: (on: boolean) => void;
}

function SettingSwitch({ label, hint, on, onChange }: SettingSwitchProps) {
  return (
    <div className={styles.setting}>
      <div className={styles.settingText}>
        <span className={styles.heading}>{label}</span>
        <span className={styles.hint}>{hint}</span>
      </div>
      <Switch on={on} label={label} large onChange={onChange} />
    </div>
  );
}
