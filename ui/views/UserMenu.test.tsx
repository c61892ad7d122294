import { cleanup, render, screen } from '@testing-library/react';
import { captureConsole } from '../services/testing/consoleCapture';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useAuthStore } from '../stores/authStore';
import { resetStores, signedInUser, stubSidecar } from './testSupport';
import { UserMenu } from './UserMenu';

beforeEach(() => {
  resetStores();
  stubSidecar();
  captureConsole();
  useAuthStore.setState({ user: signedInUser() });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const trigger = () => screen.getByRole('button', { name: 'Account menu' });
const logoutItem = () => screen.queryByRole('menuitem', { name: 'Logout' });
const connectItem = () => screen.queryByRole('menuitem', { name: 'Connect an AI client' });

it.each(['{Enter}', '{ArrowDown}', ' '])(
  'opens from the keyboard with %s and closes on Escape',
  async (key) => {
    const user = userEvent.setup();
    render(<UserMenu />);
    expect(trigger()).toHaveAttribute('aria-expanded', 'false');
    expect(logoutItem()).not.toBeInTheDocument();

    trigger().focus();
    await user.keyboard(key);
    expect(trigger()).toHaveAttribute('aria-expanded', 'true');
    expect(logoutItem()).toBeInTheDocument();
    expect(await screen.findByText('Version 0.11.125')).toBeInTheDocument();

    await user.keyboard('{Escape}');
    expect(trigger()).toHaveAttribute('aria-expanded', 'false');
    expect(logoutItem()).not.toBeInTheDocument();
    expect(trigger()).toHaveFocus();
  },
);

it('signs out from the keyboard: arrow to Logout, Enter', async () => {
  const user = userEvent.setup();
  render(<UserMenu />);
  trigger().focus();
  await user.keyboard('{ArrowDown}');
  await vi.waitFor(() => expect(connectItem()).toHaveFocus());
  await user.keyboard('{ArrowDown}');
  await vi.waitFor(() => expect(logoutItem()).toHaveFocus());
  await user.keyboard('{Enter}');
  expect(useAuthStore.getState().user).toEqual({ isAuthenticated: false });
  expect(logoutItem()).not.toBeInTheDocument();
});

it('a click opens it; a second click or a click outside closes it', async () => {
  const user = userEvent.setup();
  render(
    <>
      <UserMenu />
      <p>elsewhere</p>
    </>,
  );
  await user.click(trigger());
  expect(logoutItem()).toBeInTheDocument();
  await user.click(trigger());
  expect(logoutItem()).not.toBeInTheDocument();
  await user.click(trigger());
  await user.click(screen.getByText('elsewhere'));
  expect(logoutItem()).not.toBeInTheDocument();
  expect(useAuthStore.getState().user).toMatchObject({ isAuthenticated: true });
});

it('opens the AI client dialog from its item, and Escape closes it', async () => {
  const user = userEvent.setup();
  render(<UserMenu />);
  await user.click(trigger());
  await user.click(connectItem()!);
  expect(await screen.findByRole('dialog', { name: 'Connect an AI client' })).toBeInTheDocument();
  expect(logoutItem()).not.toBeInTheDocument();
  await user.keyboard('{Escape}');
  expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  expect(useAuthStore.getState().user).toMatchObject({ isAuthenticated: true });
});
