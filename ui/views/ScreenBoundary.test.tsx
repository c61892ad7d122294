import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { captureConsole } from '../services/testing/consoleCapture';
import { ScreenBoundary } from './ScreenBoundary';

let output: ReturnType<typeof captureConsole>;

beforeEach(() => {
  output = captureConsole();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Broken({ value }: { value: unknown }): never {
  throw new Error(`cannot draw ${String(value)}`);
}

it('shows a short notice whose Reload button reloads, instead of an empty window', async () => {
  const onReload = vi.fn();
  render(
    <ScreenBoundary onReload={onReload}>
      <Broken value="this" />
    </ScreenBoundary>,
  );
  expect(screen.getByRole('alert')).toHaveTextContent(
    'Something went wrong while showing this screen.',
  );
  await userEvent.setup().click(screen.getByRole('button', { name: 'Reload' }));
  expect(onReload).toHaveBeenCalledOnce();
  expect(output.texts('error')).toContain('A screen failed to render:');
});

it('draws the screen again once a reset key changes', () => {
  const view = render(
    <ScreenBoundary resetKeys={[false]}>
      <Broken value="first" />
    </ScreenBoundary>,
  );
  expect(screen.getByRole('alert')).toBeInTheDocument();
  view.rerender(
    <ScreenBoundary resetKeys={[true]}>
      <p>other screen</p>
    </ScreenBoundary>,
  );
  expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  expect(screen.getByText('other screen')).toBeInTheDocument();
});
